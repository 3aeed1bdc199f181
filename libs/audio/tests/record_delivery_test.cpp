/*
 * Tests how RecordDelivery turns record-stream data into sample-queue pushes. Real bytes pass
 * through the typed callback into a CaptureCallbackState. A null data pointer marks a hole, which
 * becomes the format's silence over the same number of frames, and only the first hole is reported
 * to the log sink. RecordedQueue wires a queue's producer into the callback state so each test can
 * drain what was stored.
 */
#include "../src/host/record_delivery.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/capture.hpp"

namespace audio::detail {
namespace {

// The record stream's path into the sample queue, as the PulseAudio backend builds it.
struct RecordedQueue {
    // The producer is moved into state, so afterwards only ends.consumer is used.
    explicit RecordedQueue(std::uint16_t channels)
        : ends(create_sample_queue(8192).value()),
          state(std::move(ends.producer), create_dropped_counter(), channels) {}

    // Pops up to 8192 samples and shrinks the vector to the count that came out.
    std::vector<float> drain() {
        std::vector<float> out(8192);
        out.resize(ends.consumer.pop_samples(out));
        return out;
    }

    // Must stay declared before state, because state's initializer moves ends.producer out of it.
    SampleQueueEnds ends;
    CaptureCallbackState state;
};

TEST(RecordDelivery, AHoleBecomesSilenceOfItsLengthAndOnlyTheFirstIsLogged) {
    RecordedQueue queue(2);
    std::vector<std::string> logged;
    RecordDelivery record(
        std::function<void(std::span<const float>)>(
            [&](std::span<const float> s) { capture_callback_f32(s, queue.state); }),
        2, "\"monitor\"", [&](std::string_view line) { logged.emplace_back(line); });

    const std::vector<float> stereo(2 * 100, 0.5F);
    // The return value counts frames filled with silence, so real data gives 0 and the 1500-frame
    // hole gives 1500.
    EXPECT_EQ(record.deliver(stereo.data(), stereo.size() * sizeof(float)), 0U);
    // Longer than the silence kept ready, so it goes in several pieces.
    EXPECT_EQ(record.deliver(nullptr, 1500 * 2 * sizeof(float)), 1500U);
    record.deliver(stereo.data(), stereo.size() * sizeof(float));
    EXPECT_EQ(record.deliver(nullptr, 30 * 2 * sizeof(float)), 30U);

    std::vector<float> expected(100, 0.5F);
    // Each two-channel frame comes out as one queued sample: 200 floats yield 100 values and the
    // 1500-frame hole yields 1500 zeros.
    expected.resize(1600, 0.0F);
    expected.resize(1700, 0.5F);
    expected.resize(1730, 0.0F);
    EXPECT_EQ(queue.drain(), expected);
    // The second hole, of 30 frames, is filled but not logged.
    ASSERT_EQ(logged.size(), 1U);
    EXPECT_EQ(logged[0],
              "the sound server lost 1500 samples of \"monitor\"; silence takes their place");
}

TEST(RecordDelivery, SilenceIsTheFormatsOwn) {
    RecordedQueue i16(1);
    RecordDelivery signed16(
        std::function<void(std::span<const std::int16_t>)>(
            [&](std::span<const std::int16_t> s) { capture_callback_i16(s, i16.state); }),
        1, "i16", {});
    // A three-sample signed 16-bit hole must read back as three 0.0 values after conversion.
    signed16.deliver(nullptr, 3 * sizeof(std::int16_t));
    EXPECT_EQ(i16.drain(), std::vector<float>(3, 0.0F));

    RecordedQueue u16(1);
    RecordDelivery unsigned16(
        std::function<void(std::span<const std::uint16_t>)>(
            [&](std::span<const std::uint16_t> s) { capture_callback_u16(s, u16.state); }),
        1, "u16", {});
    // The unsigned 16-bit hole must also read back as 0.0 after its own conversion.
    unsigned16.deliver(nullptr, 3 * sizeof(std::uint16_t));
    EXPECT_EQ(u16.drain(), std::vector<float>(3, 0.0F));
}

}  // namespace
}  // namespace audio::detail
