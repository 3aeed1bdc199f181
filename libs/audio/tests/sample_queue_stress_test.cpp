/*
 * Stress-tests the sample queue with a writer thread as producer and the test thread as consumer,
 * each moving chunks of pseudo-random size. The writer stamps every sample with its running index,
 * wrapped below 2^24, and retries partial pushes until the whole chunk is stored. The reader
 * checks each popped value against its own count. After 30 million samples, both ends must see an
 * empty queue.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "audio/sample_queue.hpp"

namespace audio {
namespace {

// Floats hold every integer below 2^24 exactly, so the stream can carry a running count.
constexpr std::uint64_t kValueWrap = std::uint64_t{1} << 24;

// Index 2^24 maps back to 0.0, so values wrap instead of losing precision.
float value_at(std::uint64_t index) { return static_cast<float>(index % kValueWrap); }

// Cheap deterministic chunk sizes of 1 to `limit`, different per thread.
struct ChunkSizes {
    std::uint64_t state;
    std::size_t next(std::size_t limit) {
        // A 64-bit linear congruential step; the two different seeds give the two threads
        // different size sequences.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The shift keeps the upper bits, the modulo maps them into 0 to limit-1, and adding 1
        // means a chunk is never empty.
        return 1 + static_cast<std::size_t>((state >> 33) % limit);
    }
};

TEST(SampleQueueStress, TwoThreadsMoveEverySampleInOrder) {
    constexpr std::uint64_t kTotal = 30'000'000;
    auto [producer, consumer] = *create_sample_queue(SAMPLE_QUEUE_CAPACITY);

    std::thread writer([&producer] {
        ChunkSizes sizes{12345};
        std::vector<float> chunk(6000);
        std::uint64_t sent = 0;
        while (sent < kTotal) {
            const std::size_t n = static_cast<std::size_t>(
                std::min<std::uint64_t>(sizes.next(chunk.size()), kTotal - sent));
            for (std::size_t i = 0; i < n; ++i) chunk[i] = value_at(sent + i);
            std::size_t done = 0;
            while (done < n) {
                const std::size_t stored =
                    producer.push_samples(std::span(chunk).subspan(done, n - done));
                // A full queue stores nothing, and yielding lets the reader drain it rather than
                // having this thread spin.
                if (stored == 0) std::this_thread::yield();
                done += stored;
            }
            sent += n;
        }
    });

    ChunkSizes sizes{987654321};
    std::vector<float> buffer(5000);
    std::uint64_t received = 0;
    std::uint64_t mismatches = 0;
    while (received < kTotal) {
        const std::size_t got =
            consumer.pop_samples(std::span(buffer).first(sizes.next(buffer.size())));
        if (got == 0) std::this_thread::yield();
        ASSERT_LE(consumer.occupied(), SAMPLE_QUEUE_CAPACITY);
        for (std::size_t i = 0; i < got; ++i)
            mismatches += buffer[i] != value_at(received + i) ? 1 : 0;
        received += got;
        // This is checked every round, so a failure reports near where order first broke.
        ASSERT_EQ(mismatches, 0U) << "first wrong value before sample " << received;
    }
    writer.join();
    EXPECT_EQ(received, kTotal);
    EXPECT_EQ(consumer.pop_samples(buffer), 0U);
    EXPECT_EQ(producer.vacant(), SAMPLE_QUEUE_CAPACITY);
}

}  // namespace
}  // namespace audio
