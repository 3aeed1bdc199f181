#include "audio/sample_queue.hpp"

#include <algorithm>

namespace audio {

namespace detail {

SampleRing::SampleRing(std::size_t capacity_)
    : capacity(capacity_), storage(std::make_unique<float[]>(capacity_)) {}

}  // namespace detail

std::size_t SampleProducer::push_samples(std::span<const float> samples) {
    detail::SampleRing& ring = *ring_;
    // Only this thread writes the write position.
    const std::size_t write = ring.write_position.load(std::memory_order_relaxed);
    const std::size_t read = ring.read_position.load(std::memory_order_acquire);
    const std::size_t count = std::min(samples.size(), ring.capacity - ring.distance(write, read));
    if (count == 0) return 0;

    const std::size_t start = ring.index(write);
    const std::size_t first = std::min(count, ring.capacity - start);
    std::copy_n(samples.data(), first, ring.storage.get() + start);
    std::copy_n(samples.data() + first, count - first, ring.storage.get());

    ring.write_position.store(ring.advance(write, count), std::memory_order_release);
    return count;
}

std::size_t SampleProducer::vacant() const {
    const detail::SampleRing& ring = *ring_;
    const std::size_t write = ring.write_position.load(std::memory_order_relaxed);
    const std::size_t read = ring.read_position.load(std::memory_order_acquire);
    return ring.capacity - ring.distance(write, read);
}

std::size_t SampleConsumer::pop_samples(std::span<float> out) {
    detail::SampleRing& ring = *ring_;
    const std::size_t read = ring.read_position.load(std::memory_order_relaxed);
    const std::size_t write = ring.write_position.load(std::memory_order_acquire);
    const std::size_t count = std::min(out.size(), ring.distance(write, read));
    if (count == 0) return 0;

    const std::size_t start = ring.index(read);
    const std::size_t first = std::min(count, ring.capacity - start);
    std::copy_n(ring.storage.get() + start, first, out.data());
    std::copy_n(ring.storage.get(), count - first, out.data() + first);

    ring.read_position.store(ring.advance(read, count), std::memory_order_release);
    return count;
}

std::size_t SampleConsumer::occupied() const {
    const detail::SampleRing& ring = *ring_;
    const std::size_t read = ring.read_position.load(std::memory_order_relaxed);
    const std::size_t write = ring.write_position.load(std::memory_order_acquire);
    return ring.distance(write, read);
}

std::expected<SampleQueueEnds, AudioError> create_sample_queue(std::size_t capacity) {
    if (capacity == 0) return std::unexpected(AudioError::zero_queue_capacity());
    auto ring = std::make_shared<detail::SampleRing>(capacity);
    return SampleQueueEnds{SampleProducer(ring), SampleConsumer(ring)};
}

}  // namespace audio
