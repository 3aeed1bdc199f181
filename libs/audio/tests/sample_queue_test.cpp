/*
 * Single-threaded tests of the sample queue. They cover refusal of zero capacity, partial pushes
 * and pops, the counts each end reports, order across the ring's wrap, how take_samples reports
 * lost stretches while pop_samples passes over them, and ends that outlive each other. Each test
 * builds its own queue with create_sample_queue and fills it with ramp values, so a value read
 * back shows its position in the stream.
 */
#include "audio/sample_queue.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <utility>
#include <vector>

namespace audio {
namespace {

// Returns first, first+1 and so on, so popped output can be compared with a ramp to check order.
std::vector<float> ramp(std::size_t n, float first = 0.0F) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

TEST(SampleQueue, ZeroCapacityIsRefused) {
    auto queue = create_sample_queue(0);
    ASSERT_FALSE(queue.has_value());
    EXPECT_EQ(queue.error(), AudioError::zero_queue_capacity());
}

TEST(SampleQueue, PushStoresOnlyWhatFitsAndFullAndEmptyReturnZero) {
    auto [producer, consumer] = *create_sample_queue(SAMPLE_QUEUE_CAPACITY);
    std::vector<float> out(SAMPLE_QUEUE_CAPACITY);
    // An empty queue pops nothing and returns 0.
    EXPECT_EQ(consumer.pop_samples(out), 0U);

    ASSERT_EQ(producer.push_samples(ramp(SAMPLE_QUEUE_CAPACITY - 100)),
              SAMPLE_QUEUE_CAPACITY - 100);
    const auto chunk = ramp(1024, 1e6F);
    // Only the 100 free slots are filled; the other 924 values of the chunk are refused, not held
    // for later.
    EXPECT_EQ(producer.push_samples(chunk), 100U);
    EXPECT_EQ(producer.vacant(), 0U);
    EXPECT_EQ(consumer.occupied(), SAMPLE_QUEUE_CAPACITY);
    // A full queue accepts nothing.
    EXPECT_EQ(producer.push_samples(chunk), 0U);

    // The whole ring is usable, and the partial push kept the first 100 of the chunk.
    ASSERT_EQ(consumer.pop_samples(out), SAMPLE_QUEUE_CAPACITY);
    EXPECT_EQ(out[SAMPLE_QUEUE_CAPACITY - 101], static_cast<float>(SAMPLE_QUEUE_CAPACITY - 101));
    // The chunk's first 100 values follow directly after the last ramp value, at the end of the
    // ring.
    EXPECT_EQ(out[SAMPLE_QUEUE_CAPACITY - 100], 1e6F);
    EXPECT_EQ(out[SAMPLE_QUEUE_CAPACITY - 1], 1e6F + 99.0F);
    EXPECT_EQ(consumer.pop_samples(out), 0U);
    // After the full pop, the producer sees the whole capacity free again.
    EXPECT_EQ(producer.vacant(), SAMPLE_QUEUE_CAPACITY);
}

TEST(SampleQueue, CountsAfterFillingAndOnePop) {
    auto [producer, consumer] = *create_sample_queue(SAMPLE_QUEUE_CAPACITY);
    ASSERT_EQ(producer.push_samples(ramp(SAMPLE_QUEUE_CAPACITY)), SAMPLE_QUEUE_CAPACITY);
    EXPECT_EQ(consumer.occupied(), SAMPLE_QUEUE_CAPACITY);
    EXPECT_EQ(producer.vacant(), 0U);
    std::vector<float> out(4096);
    ASSERT_EQ(consumer.pop_samples(out), 4096U);
    EXPECT_EQ(out, ramp(4096));
    // Popping 4096 samples frees exactly 4096 slots for the producer.
    EXPECT_EQ(producer.vacant(), 4096U);
    EXPECT_EQ(consumer.occupied(), SAMPLE_QUEUE_CAPACITY - 4096);
}

TEST(SampleQueue, OrderHoldsAcrossTheWrapOverManyLaps) {
    // A small ring laps many times, so the position arithmetic passes both of its wrap points.
    auto [producer, consumer] = *create_sample_queue(7);
    float next_in = 0.0F;
    float next_out = 0.0F;
    std::vector<float> out(7);
    for (int lap = 0; lap < 50; ++lap) {
        for (const std::size_t n : {std::size_t{3}, std::size_t{4}}) {
            const auto part = ramp(n, next_in);
            ASSERT_EQ(producer.push_samples(part), n);
            next_in += static_cast<float>(n);
        }
        // Both pushes come out in one pop, in the order they went in.
        ASSERT_EQ(consumer.pop_samples(out), 7U);
        for (float v : out) EXPECT_EQ(v, next_out++);
        // Leave the read position off the start of the storage for the next lap.
        ASSERT_EQ(producer.push_samples(ramp(lap % 6 + 1, next_in)),
                  static_cast<std::size_t>(lap % 6 + 1));
        next_in += static_cast<float>(lap % 6 + 1);
        std::vector<float> some(lap % 6 + 1);
        ASSERT_EQ(consumer.pop_samples(some), some.size());
        for (float v : some) EXPECT_EQ(v, next_out++);
    }
}

TEST(SampleQueue, PopIntoASmallerBufferLeavesTheRest) {
    auto [producer, consumer] = *create_sample_queue(16);
    ASSERT_EQ(producer.push_samples(ramp(10)), 10U);
    std::vector<float> out(4);
    ASSERT_EQ(consumer.pop_samples(out), 4U);
    EXPECT_EQ(out, ramp(4));
    EXPECT_EQ(consumer.occupied(), 6U);
    // An empty span pops nothing and leaves the queue's contents alone.
    ASSERT_EQ(consumer.pop_samples(std::span<float>()), 0U);
    EXPECT_EQ(consumer.occupied(), 6U);
}

TEST(SampleQueue, ATakeReportsEachLossAtItsPlaceAndAPopPassesOverThem) {
    // The same sequence runs once through take_samples, which reports losses, and once through
    // pop_samples, which ignores them.
    for (const bool place : {true, false}) {
        auto [producer, consumer] = *create_sample_queue(64);
        ASSERT_EQ(producer.push_samples(ramp(10)), 10U);
        // This loss follows the 10 stored samples and is reported with the next sample stored.
        producer.lose_samples(5);
        producer.lose_samples(3);  // nothing stored between: the same stretch
        ASSERT_EQ(producer.push_samples(ramp(4, 10.0F)), 4U);
        producer.lose_samples(2);
        ASSERT_EQ(producer.push_samples(ramp(1, 14.0F)), 1U);
        producer.lose_samples(7);  // nothing after it yet: not reported
        std::vector<float> out(64);
        if (!place) {
            // pop_samples returns all 15 stored samples in one call, across the loss marks.
            ASSERT_EQ(consumer.pop_samples(out), 15U);
            EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 15), ramp(15));
            continue;
        }
        std::vector<std::pair<std::size_t, std::uint64_t>> takes;
        std::vector<float> all;
        // Each take stops at the next loss mark, so a result is one stretch with the loss just
        // before it; a count of 0 ends the loop.
        for (TakenSamples t; (t = consumer.take_samples(out)).samples > 0;) {
            takes.emplace_back(t.samples, t.lost_before);
            all.insert(all.end(), out.begin(),
                       out.begin() + static_cast<std::ptrdiff_t>(t.samples));
        }
        EXPECT_EQ(takes,
                  (std::vector<std::pair<std::size_t, std::uint64_t>>{{10, 0}, {4, 8}, {1, 2}}));
        EXPECT_EQ(all, ramp(15));
        ASSERT_EQ(producer.push_samples(ramp(1, 15.0F)), 1U);
        const TakenSamples last = consumer.take_samples(out);
        EXPECT_EQ(last.samples, 1U);
        // Once a sample follows it, the waiting loss of 7 is reported in front of that sample.
        EXPECT_EQ(last.lost_before, 7U);
    }
}

TEST(SampleQueue, ALossWaitingForASlotTakesTheSamplesAfterIt) {
    auto [producer, consumer] = *create_sample_queue(1024);
    // Every slot for a stretch in use, none taken yet.
    for (std::size_t i = 0; i <= detail::LOST_STRETCH_SLOTS; ++i) {
        ASSERT_EQ(producer.push_samples(ramp(1, static_cast<float>(i))), 1U);
        producer.lose_samples(1);
    }
    // No place to mark the last loss: the next sample cannot be stored and is lost with it.
    EXPECT_EQ(producer.push_samples(ramp(1, 100.0F)), 0U);
    // The refused sample is recorded as lost, so it joins the waiting loss and makes a stretch of
    // 2.
    producer.lose_samples(1);

    std::vector<float> out(1024);
    std::vector<std::uint64_t> losses;
    for (std::size_t i = 0; i <= detail::LOST_STRETCH_SLOTS; ++i) {
        const TakenSamples t = consumer.take_samples(out);
        ASSERT_EQ(t.samples, 1U);
        EXPECT_EQ(out[0], static_cast<float>(i));
        losses.push_back(t.lost_before);
    }
    ASSERT_EQ(producer.push_samples(ramp(1, 200.0F)), 1U);
    const TakenSamples t = consumer.take_samples(out);
    EXPECT_EQ(t.samples, 1U);
    // The waiting loss of 1 plus the refused sample's 1 are reported together before the next
    // stored sample.
    EXPECT_EQ(t.lost_before, 2U);
    EXPECT_EQ(out[0], 200.0F);
    std::vector<std::uint64_t> expected(detail::LOST_STRETCH_SLOTS + 1, 1);
    // The first sample had no loss before it; each later one was preceded by a one-sample loss.
    expected[0] = 0;
    EXPECT_EQ(losses, expected);
}

TEST(SampleQueue, EitherEndOutlivesTheOther) {
    auto ends = *create_sample_queue(8);
    {
        // The producer is destroyed at the end of this block, yet the samples it pushed stay
        // readable.
        SampleProducer producer = std::move(ends.producer);
        ASSERT_EQ(producer.push_samples(ramp(5)), 5U);
    }
    std::vector<float> out(8);
    EXPECT_EQ(ends.consumer.pop_samples(out), 5U);

    auto other = *create_sample_queue(8);
    { SampleConsumer gone = std::move(other.consumer); }
    EXPECT_EQ(other.producer.push_samples(ramp(8)), 8U);
    EXPECT_EQ(other.producer.vacant(), 0U);
}

TEST(SampleSource, StartsWithNothingDropped) {
    auto ends = *create_sample_queue(SAMPLE_QUEUE_CAPACITY);
    // A new dropped counter and the baseline must both read 0 before any capture runs.
    SampleSource source{std::move(ends.consumer), create_dropped_counter(), 0, 48000};
    EXPECT_EQ(source.dropped_samples->load(), 0U);
    EXPECT_EQ(source.dropped_baseline, 0U);
    EXPECT_EQ(source.consumer.occupied(), 0U);
}

}  // namespace
}  // namespace audio
