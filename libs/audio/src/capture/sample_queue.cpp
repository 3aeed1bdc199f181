/*
 * A single-producer, single-consumer queue of float samples on a shared ring, with a second small
 * ring of loss stretches. Each stretch holds a count of lost samples and the number of samples
 * stored before the loss. The producer thread calls push_samples, lose_samples and vacant; the
 * consumer thread calls pop_samples, take_samples and occupied. Each position is written by one
 * side only, and release stores pair with acquire loads on the other side, so no locks are needed.
 */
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
    // The free room is the capacity less the samples between the read and write positions. A
    // longer input is cut to fit, and the rest is left to the caller.
    const std::size_t count = std::min(samples.size(), ring.capacity - ring.distance(write, read));
    if (count == 0) return 0;
    // Before the samples that follow it, so that a reader that sees them sees the stretch too.
    // While no slot is free to mark it, the samples join the loss, which thus always has a place.
    if (pending_.count > 0 && !publish_pending_loss()) return 0;

    // The copy wraps around the end of storage: with capacity 8, start 6 and count 4, two samples
    // go to slots 6 and 7 and two to slots 0 and 1.
    const std::size_t start = ring.index(write);
    const std::size_t first = std::min(count, ring.capacity - start);
    std::copy_n(samples.data(), first, ring.storage.get() + start);
    std::copy_n(samples.data() + first, count - first, ring.storage.get());

    ring.write_position.store(ring.advance(write, count), std::memory_order_release);
    stored_ += count;
    return count;
}

void SampleProducer::lose_samples(std::uint64_t count) {
    if (count == 0) return;
    // The first loss fixes the position, and later losses add to its count until it is published:
    // with 100 samples stored, losing 5 and then 3 gives one stretch of 8 at 100.
    if (pending_.count == 0) pending_.position = stored_;
    pending_.count += count;
}

bool SampleProducer::publish_pending_loss() {
    detail::SampleRing& ring = *ring_;
    const std::uint64_t written = ring.stretches_written.load(std::memory_order_relaxed);
    const std::uint64_t read = ring.stretches_read.load(std::memory_order_acquire);
    // Equal counters mean the stretch ring is empty; a difference equal to its size means every
    // slot holds an unread stretch.
    if (written - read == ring.stretches.size()) return false;
    ring.stretches[written % ring.stretches.size()] = pending_;
    ring.stretches_written.store(written + 1, std::memory_order_release);
    pending_ = {};
    return true;
}

std::size_t SampleProducer::vacant() const {
    const detail::SampleRing& ring = *ring_;
    const std::size_t write = ring.write_position.load(std::memory_order_relaxed);
    const std::size_t read = ring.read_position.load(std::memory_order_acquire);
    return ring.capacity - ring.distance(write, read);
}

std::size_t SampleConsumer::pop_samples(std::span<float> out) { return take(out, false).samples; }

TakenSamples SampleConsumer::take_samples(std::span<float> out) { return take(out, true); }

// Reads up to out.size() samples. In loss-stopping mode, a stretch at the current position is
// reported in lost_before and consumed, and the read stops short of the next stretch. Example:
// with 100 taken and stretches at 100 (8 lost) and 150, it reports 8 and returns at most 50
// samples. Otherwise every stretch lying within the samples read is skipped silently.
TakenSamples SampleConsumer::take(std::span<float> out, bool stop_at_loss) {
    detail::SampleRing& ring = *ring_;
    const std::size_t read = ring.read_position.load(std::memory_order_relaxed);
    const std::size_t write = ring.write_position.load(std::memory_order_acquire);
    std::size_t count = std::min(out.size(), ring.distance(write, read));
    // With nothing to read no stretch is consumed, so a loss waits for the samples that come after
    // it.
    if (count == 0) return {};

    // Read after the write position: every stretch before the samples seen is visible.
    std::uint64_t next = ring.stretches_read.load(std::memory_order_relaxed);
    const std::uint64_t published = ring.stretches_written.load(std::memory_order_acquire);
    const auto stretch = [&](std::uint64_t i) { return ring.stretches[i % ring.stretches.size()]; };
    TakenSamples taken;
    if (stop_at_loss) {
        if (next != published && stretch(next).position == taken_) {
            taken.lost_before = stretch(next).count;
            ++next;
        }
        if (next != published) {
            count = static_cast<std::size_t>(
                std::min<std::uint64_t>(count, stretch(next).position - taken_));
        }
    } else {
        while (next != published && stretch(next).position < taken_ + count) ++next;
    }
    // Consumed stretches are released before the read position moves. In pop mode a stretch at
    // exactly taken_ + count lies after the last sample read and is kept for the next call.
    ring.stretches_read.store(next, std::memory_order_release);

    const std::size_t start = ring.index(read);
    const std::size_t first = std::min(count, ring.capacity - start);
    std::copy_n(ring.storage.get() + start, first, out.data());
    std::copy_n(ring.storage.get(), count - first, out.data() + first);

    ring.read_position.store(ring.advance(read, count), std::memory_order_release);
    taken_ += count;
    taken.samples = count;
    return taken;
}

std::size_t SampleConsumer::occupied() const {
    const detail::SampleRing& ring = *ring_;
    const std::size_t read = ring.read_position.load(std::memory_order_relaxed);
    const std::size_t write = ring.write_position.load(std::memory_order_acquire);
    return ring.distance(write, read);
}

// Both ends share one ring, which lives until the last of them is destroyed.
std::expected<SampleQueueEnds, AudioError> create_sample_queue(std::size_t capacity) {
    if (capacity == 0) return std::unexpected(AudioError::zero_queue_capacity());
    auto ring = std::make_shared<detail::SampleRing>(capacity);
    return SampleQueueEnds{SampleProducer(ring), SampleConsumer(ring)};
}

}  // namespace audio
