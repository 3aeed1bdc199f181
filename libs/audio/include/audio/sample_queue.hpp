#pragma once
// The one channel every decoded sample passes through: a fixed-capacity, lock-free ring of
// float samples with exactly one writer (capture callback or WAV feeder) and one reader (the
// receive session). Each end is used by its own thread only; releasing one end leaves the other
// usable, and the storage goes when both are gone.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "audio/audio_error.hpp"

namespace audio {

// One second at the preferred capture rate.
inline constexpr std::size_t SAMPLE_QUEUE_CAPACITY = 48000;

// Samples the producer could not store because the queue was full: `count` of them were lost
// after the first `position` samples it did store.
struct LostStretch {
    std::uint64_t position = 0;
    std::uint64_t count = 0;
};

namespace detail {

// Stretches on their way from producer to consumer; each is published with the first sample
// stored after it.
inline constexpr std::size_t LOST_STRETCH_SLOTS = 32;

// Positions run modulo 2 * capacity, so that a full ring (difference == capacity) and an empty
// ring (difference == 0) differ without giving up a slot.
struct SampleRing {
    explicit SampleRing(std::size_t capacity);

    std::size_t index(std::size_t position) const {
        return position < capacity ? position : position - capacity;
    }
    std::size_t advance(std::size_t position, std::size_t count) const {
        position += count;
        return position >= 2 * capacity ? position - 2 * capacity : position;
    }
    std::size_t distance(std::size_t write, std::size_t read) const {
        return write >= read ? write - read : write + 2 * capacity - read;
    }

    const std::size_t capacity;
    const std::unique_ptr<float[]> storage;
    // Apart so that the two threads do not share a cache line.
    alignas(64) std::atomic<std::size_t> write_position{0};
    alignas(64) std::atomic<std::size_t> read_position{0};

    // A ring of lost stretches in the same single-producer, single-consumer manner; the
    // counters only grow.
    std::array<LostStretch, LOST_STRETCH_SLOTS> stretches{};
    alignas(64) std::atomic<std::uint64_t> stretches_written{0};
    alignas(64) std::atomic<std::uint64_t> stretches_read{0};
};

}  // namespace detail

struct SampleQueueEnds;

// A new empty queue; `ZeroQueueCapacity` for a capacity of 0. The storage is allocated here,
// once, and never resized.
std::expected<SampleQueueEnds, AudioError> create_sample_queue(std::size_t capacity);

// The writing end. Wait-free: no lock, no allocation, no system call.
class SampleProducer {
  public:
    // Stores the first min(samples.size(), vacant()) samples in order and returns that count;
    // none while a loss waits for a slot to mark its place (then they belong to the loss).
    std::size_t push_samples(std::span<const float> samples);
    // Free slots as the producer sees them; never more than are really free.
    std::size_t vacant() const;
    std::size_t capacity() const { return ring_->capacity; }
    // Records that `count` samples were lost right after the last one stored, so that the reader
    // can put silence in their place. Wait-free like the push; consecutive losses with nothing
    // stored between them make one stretch.
    void lose_samples(std::uint64_t count);

  private:
    friend std::expected<SampleQueueEnds, AudioError> create_sample_queue(std::size_t);
    explicit SampleProducer(std::shared_ptr<detail::SampleRing> ring) : ring_(std::move(ring)) {}
    bool publish_pending_loss();

    std::shared_ptr<detail::SampleRing> ring_;
    std::uint64_t stored_ = 0;  // samples stored since the queue was made
    LostStretch pending_;       // the loss since the last sample stored, not yet published
};

// What one take from the queue brought: `lost_before` samples were lost just before the
// `samples` taken (0 when nothing was).
struct TakenSamples {
    std::size_t samples = 0;
    std::uint64_t lost_before = 0;
};

// The reading end.
class SampleConsumer {
  public:
    // Moves the oldest min(out.size(), occupied()) samples to the front of `out`; returns the
    // count. Lost stretches are passed over.
    std::size_t pop_samples(std::span<float> out);
    // As pop_samples, but a take never runs across a lost stretch: it reports the stretch just
    // before its samples and stops before the next one, so that the reader can put the loss at
    // its place.
    TakenSamples take_samples(std::span<float> out);
    // Stored samples as the consumer sees them; never more than are really stored.
    std::size_t occupied() const;
    std::size_t capacity() const { return ring_->capacity; }

  private:
    friend std::expected<SampleQueueEnds, AudioError> create_sample_queue(std::size_t);
    explicit SampleConsumer(std::shared_ptr<detail::SampleRing> ring) : ring_(std::move(ring)) {}
    TakenSamples take(std::span<float> out, bool stop_at_loss);

    std::shared_ptr<detail::SampleRing> ring_;
    std::uint64_t taken_ = 0;  // samples taken since the queue was made
};

struct SampleQueueEnds {
    SampleProducer producer;
    SampleConsumer consumer;
};

// Samples produced but not stored because the queue was full. Only grows.
using DroppedCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

inline DroppedCounter create_dropped_counter() {
    return std::make_shared<std::atomic<std::uint64_t>>(0);
}

// The reader's side of one reception, handed to the receive session.
struct SampleSource {
    SampleConsumer consumer;
    DroppedCounter dropped_samples;
    // The part of `dropped_samples` already accounted for at hand-over.
    std::uint64_t dropped_baseline = 0;
    // Hz.
    std::uint32_t sample_rate = 0;
    // The producer waits for room instead of dropping samples (a recording, not live sound), so
    // the reader may pause without losing any.
    bool producer_waits = false;
};

}  // namespace audio
