/*
 * Runs a fake host's audio thread against a reading loop on the test thread. The audio thread
 * pushes ascending floats in 480-sample chunks and raises a device fault once 48,000 samples are
 * in, while the reader drains the consumer, checks order and polls for the fault. After 300,000
 * samples the reader stops the capture and joins the audio thread. Every delivered sample must end
 * up either read or counted as dropped.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "audio/capture.hpp"
#include "audio/test_support/fake_host.hpp"

namespace audio {
namespace {

// The host's audio thread delivers and raises while the reader drains and the window takes the
// fault and finally stops the stream under the audio thread's feet.
TEST(CaptureThreads, AudioThreadReaderAndStopMeetSafely) {
    FakeHost host({FakeDeviceSpec::working({"hw:1,0", HostKind::Alsa}, {"Card", "hw:1,0"},
                                           {48000, 1, SampleFormat::F32})});
    auto started = start_capture(host, {"Card", "hw:1,0", 1});
    ASSERT_TRUE(started.has_value());
    auto& [stream, source] = *started;
    auto fake = host.last_stream();

    std::atomic<std::uint64_t> delivered{0};
    std::thread audio_thread([&] {
        std::vector<float> chunk(480);
        float next = 0.0F;
        for (;;) {
            for (float& s : chunk) s = next++;
            // A false return from deliver is the only way out of this loop, so the join below
            // relies on stop_capture making deliver fail.
            if (!fake->deliver(std::span<const float>(chunk))) break;
            delivered.fetch_add(chunk.size());
            // Delivered grows by 480 per chunk and passes 48,000 exactly once, so the fault is
            // raised a single time.
            if (delivered.load() == 480 * 100)
                fake->raise({HostErrorKind::DeviceNotAvailable, "gone"});
            if (next > 8'000'000.0F) next = 0.0F;  // stay where floats count exactly
        }
    });

    std::vector<float> block(4096);
    std::uint64_t received = 0;
    float last = -1.0F;
    std::optional<StreamFault> fault;
    while (received < 300'000) {
        const std::size_t n = source.consumer.pop_samples(block);
        for (std::size_t i = 0; i < n; ++i) {
            // The wrap back to zero is the only step down allowed; dropped samples may leave gaps,
            // but values must still rise.
            ASSERT_TRUE(block[i] > last || block[i] == 0.0F) << "samples out of order";
            last = block[i];
        }
        received += n;
        // Polling stops once a fault is held, so the held value is never replaced.
        if (!fault) fault = stream.take_fault();
        if (n == 0) std::this_thread::yield();
    }
    stop_capture(stream);
    audio_thread.join();

    // This is a last chance to take the fault if no poll inside the loop caught it.
    if (!fault) fault = stream.take_fault();
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->kind, StreamFaultKind::Disconnected);
    // A buffer of full queue capacity empties whatever is still queued in one pop.
    std::vector<float> rest(SAMPLE_QUEUE_CAPACITY);
    received += source.consumer.pop_samples(rest);
    // Every delivered sample is accounted for, either read here or counted in the source's dropped
    // counter.
    EXPECT_EQ(received + source.dropped_samples->load(), delivered.load());
}

}  // namespace
}  // namespace audio
