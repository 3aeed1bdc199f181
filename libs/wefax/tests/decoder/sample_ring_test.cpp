/*
 * Exercises a growable ring of float samples that is pushed at the back and dropped from the
 * front. The first test fills the ring, drops most of it, and refills it so the newest samples
 * wrap to the start of the storage. It then grows the ring while it is wrapped, and checks the
 * order after each step. The second test checks that a stream whose length stays bounded stops
 * allocating once it has reached its size.
 */
#include "wefax/sample_ring.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace wefax {
namespace {

// Everything the ring holds, oldest first, read through pieces() and through operator[].
std::vector<float> contents(const SampleRing& ring) {
    const auto [head, tail] = ring.pieces(0, ring.size());
    std::vector<float> out(head.begin(), head.end());
    out.insert(out.end(), tail.begin(), tail.end());
    EXPECT_EQ(out.size(), ring.size());
    for (std::size_t i = 0; i < ring.size(); ++i) {
        EXPECT_EQ(ring[i], out[i]) << i;
    }
    return out;
}

std::vector<float> counting(float from, float to) {
    std::vector<float> out;
    for (float v = from; v < to; v += 1.0F) {
        out.push_back(v);
    }
    return out;
}

TEST(SampleRing, KeepsTheOrderAcrossTheWrapAndWhileGrowing) {
    SampleRing ring;
    float next = 0.0F;
    while (ring.size() < 3000) {
        ring.push_back(next++);
    }
    // Dropping 2500 of 3000 samples leaves room, so refilling to capacity - 1 must wrap without
    // growing.
    const std::size_t capacity = ring.capacity();
    ring.drop_front(2500);
    // Past the end of the storage: the newest samples wrap to its start.
    while (ring.size() < capacity - 1) {
        ring.push_back(next++);
    }
    EXPECT_EQ(ring.capacity(), capacity);
    EXPECT_EQ(contents(ring), counting(2500.0F, next));
    // Leaving out the 10 oldest and 10 newest still spans the wrap, so the tail is not empty. It
    // ends at next - 11 because the newest sample is next - 1.
    const auto [head, tail] = ring.pieces(10, ring.size() - 20);
    EXPECT_FALSE(tail.empty());
    EXPECT_EQ(head.front(), 2510.0F);
    EXPECT_EQ(tail.back(), next - 11.0F);

    // Growing while wrapped keeps every sample in order.
    for (int i = 0; i < 10; ++i) {
        ring.push_back(next++);
    }
    EXPECT_GT(ring.capacity(), capacity);
    EXPECT_EQ(contents(ring), counting(2500.0F, next));

    // Dropping more than the ring holds empties it, and it still takes new samples afterwards.
    ring.drop_front(ring.size() + 5);
    EXPECT_TRUE(ring.empty());
    ring.push_back(7.0F);
    EXPECT_EQ(contents(ring), std::vector<float>{7.0F});
}

TEST(SampleRing, AStreamOfBoundedLengthAllocatesOnlyAtFirst) {
    SampleRing ring;
    for (int i = 0; i < 5000; ++i) {
        ring.push_back(static_cast<float>(i));
    }
    const std::size_t capacity = ring.capacity();
    // The size peaks at 5001 on the first pass and then stays below that, so the capacity reached
    // by 5000 pushes must be enough. clear() must keep the storage.
    for (int i = 0; i < 1000000; ++i) {
        ring.push_back(static_cast<float>(i));
        if (ring.size() > 4900) {
            ring.drop_front(100);
        }
    }
    EXPECT_EQ(ring.capacity(), capacity);
    ring.clear();
    EXPECT_EQ(ring.capacity(), capacity);
}

}  // namespace
}  // namespace wefax
