/*
 * Tests capture at two levels. start_capture runs against a fake host: it finds the device by id
 * and host kind, checks and adjusts the default configuration, then builds and starts the stream.
 * It hands back a stream handle for faults and stopping, and a source whose consumer reads float
 * samples. The capture callbacks are then driven directly. They turn each sample format into
 * floats, keep channel zero of whole frames, stage at most 1024 frames at a time into the sample
 * queue, and count what does not fit. The error callback keeps the first serious fault for
 * take_fault.
 */
#include "audio/capture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "audio/test_support/fake_host.hpp"

namespace audio {
namespace {

// kDevice names the fake's device by the same id string, and its flag 0 matches kId's host kind;
// the same id with flag 1 finds nothing.
const DeviceId kId{"alsa_input.usb-mic", HostKind::PulseAudio};
const InputDevice kDevice{"USB Mic", "alsa_input.usb-mic", 0};

// A working fake device with `config` as its default configuration; `ranges` are the supported
// ranges it reports, none by default.
FakeDeviceSpec device(StreamConfig config, std::vector<ConfigRange> ranges = {}) {
    return FakeDeviceSpec::working(kId, {"USB Mic", std::nullopt}, config, std::move(ranges));
}

// The preferred rate, 48000 here, is taken when any reported range holds it, whatever that range's
// channels and format. Otherwise, or when the range query fails, the default configuration's 44100
// stays.
TEST(StartCapture, PicksThePreferredRateWhenAnyRangeHoldsIt) {
    const StreamConfig def{44100, 2, SampleFormat::I16};
    const HostError refused{HostErrorKind::BackendSpecific, "ranges unknown"};
    const struct {
        const char* name;
        std::expected<std::vector<ConfigRange>, HostError> ranges;
        std::uint32_t rate;
    } cases[] = {
        {"range holds 48000", std::vector<ConfigRange>{{2, SampleFormat::I16, 8000, 48000}}, 48000},
        {"range tops out below", std::vector<ConfigRange>{{2, SampleFormat::I16, 8000, 44100}},
         44100},
        {"only another layout holds it",
         std::vector<ConfigRange>{{2, SampleFormat::I16, 8000, 44100},
                                  {1, SampleFormat::F32, 48000, 96000}},
         48000},
        {"range query fails", std::unexpected(refused), 44100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto spec = device(def);
        spec.ranges = c.ranges;
        FakeHost host({spec});
        auto started = start_capture(host, kDevice);
        ASSERT_TRUE(started.has_value()) << format_audio_error(started.error());
        EXPECT_EQ(started->stream.sample_rate, c.rate);
        EXPECT_EQ(started->source.sample_rate, c.rate);
        // Channels and format always come from the default configuration.
        EXPECT_EQ(host.last_stream()->config(), (StreamConfig{c.rate, 2, SampleFormat::I16}));
        EXPECT_TRUE(host.last_stream()->running());
    }
}

TEST(StartCapture, RefusesWhatCannotBeCaptured) {
    const HostError busy{HostErrorKind::DeviceBusy, std::nullopt};
    auto no_default = device({});
    no_default.default_config = std::unexpected(busy);
    auto build_refused = device({48000, 1, SampleFormat::U16});
    build_refused.build_error = HostError{HostErrorKind::UnsupportedConfig, std::nullopt};
    auto start_fails = device({48000, 1, SampleFormat::F32});
    start_fails.start_error = HostError{HostErrorKind::DeviceBusy, "Device or resource busy"};

    // Every refusal at the configuration level yields this one text, whatever the reason.
    const std::string no_config = "audio device `USB Mic` offers no usable configuration";
    // In "rate too high" the only range, 400000 to 768000, does not hold 48000, so the default
    // 768000 stays and is then refused for exceeding MAX_SAMPLE_RATE.
    const struct {
        const char* name;
        std::vector<FakeDeviceSpec> devices;
        InputDevice wanted;
        std::string text;
    } cases[] = {
        {"unknown id",
         {device({48000, 1, SampleFormat::F32})},
         {"Gone", "other", 0},
         "no audio device named `Gone` is available"},
        {"id of the other host kind",
         {device({48000, 1, SampleFormat::F32})},
         {"USB Mic", kId.name, 1},
         "no audio device named `USB Mic` is available"},
        {"default configuration unreadable", {no_default}, kDevice, no_config},
        {"rate too low", {device({4000, 1, SampleFormat::I16})}, kDevice, no_config},
        {"rate too high",
         {device({768000, 1, SampleFormat::I16}, {{1, SampleFormat::I16, 400000, 768000}})},
         kDevice,
         no_config},
        {"no channels", {device({48000, 0, SampleFormat::I16})}, kDevice, no_config},
        {"unknown format", {device({48000, 1, SampleFormat::Other})}, kDevice, no_config},
        {"stream refused",
         {build_refused},
         kDevice,
         "audio backend failure: The requested stream configuration is not supported by the "
         "device."},
        {"start fails", {start_fails}, kDevice, "audio backend failure: Device or resource busy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host(c.devices);
        auto started = start_capture(host, c.wanted);
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(format_audio_error(started.error()), c.text);
        // Nothing is left running.
        for (const auto& stream : host.streams()) EXPECT_TRUE(stream->released());
    }

    // The highest rate accepted is the bound itself.
    FakeHost at_bound({device({MAX_SAMPLE_RATE, 1, SampleFormat::I16})});
    auto fastest = start_capture(at_bound, kDevice);
    ASSERT_TRUE(fastest.has_value()) << format_audio_error(fastest.error());
    // So MAX_SAMPLE_RATE itself is 384000.
    EXPECT_EQ(fastest->stream.sample_rate, 384000U);

    FakeHost host;
    // A host that cannot list its devices is reported as a missing device, not as a backend
    // failure.
    host.set_enumeration_error(HostError{HostErrorKind::HostUnavailable, std::nullopt});
    EXPECT_EQ(start_capture(host, kDevice).error(), AudioError::no_such_device("USB Mic"));
}

TEST(StartCapture, FeedsChannelZeroAndReportsFaultsUntilStopped) {
    FakeHost host({device({48000, 2, SampleFormat::I16})});
    auto started = start_capture(host, kDevice);
    ASSERT_TRUE(started.has_value());
    auto& [stream, source] = *started;
    EXPECT_EQ(stream.channels, 2);
    EXPECT_EQ(source.dropped_baseline, 0U);
    EXPECT_EQ(source.dropped_samples->load(), 0U);

    auto fake = host.last_stream();
    // The stereo frames are (16384, 1), (-32768, 2) and (0, 3). Only channel zero is kept, divided
    // by 32768: 0.5, -1 and 0.
    const std::int16_t frames[] = {16384, 1, -32768, 2, 0, 3};
    ASSERT_TRUE(fake->deliver(std::span<const std::int16_t>(frames)));
    std::vector<float> out(8);
    ASSERT_EQ(source.consumer.pop_samples(out), 3U);
    EXPECT_EQ(out[0], 0.5F);
    EXPECT_EQ(out[1], -1.0F);
    EXPECT_EQ(out[2], 0.0F);

    EXPECT_FALSE(stream.take_fault().has_value());
    fake->raise({HostErrorKind::DeviceNotAvailable, "Connection terminated"});
    // DeviceNotAvailable maps to Disconnected, and the host's message becomes the detail. Taking
    // the fault empties the slot, so the next take finds nothing.
    EXPECT_EQ(stream.take_fault(),
              (StreamFault{"USB Mic", StreamFaultKind::Disconnected, "Connection terminated"}));
    EXPECT_FALSE(stream.take_fault().has_value());

    // This fault is raised just before the stop and is never taken. Once stopped, the fake stream
    // refuses to deliver.
    fake->raise({HostErrorKind::DeviceNotAvailable, "again"});
    stop_capture(stream);
    EXPECT_TRUE(fake->released());
    EXPECT_FALSE(stream.take_fault().has_value())
        << "a fault left in the slot goes with the stream";
    EXPECT_FALSE(fake->deliver(std::span<const std::int16_t>(frames)));
    // The reader's end still works once the stream is gone.
    EXPECT_EQ(source.consumer.pop_samples(out), 0U);
}

struct CallbackFixture : ::testing::Test {
    // state() moves the producer out of `ends`, so a test builds one state from it; a later state
    // has to take the producer from the earlier one, as IgnoresPartialFramesAndEmptyLayouts does.
    CallbackFixture() : ends(*create_sample_queue(SAMPLE_QUEUE_CAPACITY)) {}
    CaptureCallbackState state(std::uint16_t channels) {
        return CaptureCallbackState(std::move(ends.producer), dropped, channels);
    }
    // Asks for a whole queue's worth and shrinks the vector to what was popped.
    std::vector<float> drain() {
        std::vector<float> out(SAMPLE_QUEUE_CAPACITY);
        out.resize(ends.consumer.pop_samples(out));
        return out;
    }
    SampleQueueEnds ends;
    DroppedCounter dropped = create_dropped_counter();
};

// Unsigned samples are shifted by 32768 and divided by 32768: 0 gives -1, 32768 gives 0, 65535
// gives 32767/32768. i16 values are divided by 32768, and i32 values by 2^31, so 1<<30 gives 0.5.
// Floats pass through as they are, NaN and infinity included.
TEST_F(CallbackFixture, ConvertsEachFormat) {
    auto s = state(1);
    const std::uint16_t u16[] = {0, 32768, 65535};
    capture_callback_u16(u16, s);
    const std::int16_t i16[] = {-32768, 32767};
    capture_callback_i16(i16, s);
    const std::int32_t i32[] = {std::numeric_limits<std::int32_t>::min(), 1 << 30};
    capture_callback_i32(i32, s);
    const float f32[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(), 1.5F};
    capture_callback_f32(f32, s);

    const auto out = drain();
    ASSERT_EQ(out.size(), 10U);
    EXPECT_EQ(out[0], -1.0F);
    EXPECT_EQ(out[1], 0.0F);
    EXPECT_EQ(out[2], 32767.0F / 32768.0F);
    EXPECT_EQ(out[3], -1.0F);
    EXPECT_EQ(out[4], 32767.0F / 32768.0F);
    EXPECT_EQ(out[5], -1.0F);
    EXPECT_EQ(out[6], 0.5F);
    EXPECT_TRUE(std::isnan(out[7]));
    EXPECT_EQ(out[8], std::numeric_limits<float>::infinity());
    EXPECT_EQ(out[9], 1.5F);  // no clamping
    EXPECT_EQ(dropped->load(), 0U);
}

TEST_F(CallbackFixture, IgnoresPartialFramesAndEmptyLayouts) {
    auto s = state(2);
    const std::int16_t five[] = {100, 200, 300, 400, 500};
    capture_callback_i16(five, s);
    // Five samples on two channels make two whole frames; the fifth sample, 500, is an unfinished
    // frame and is dropped without being counted.
    EXPECT_EQ(drain(), (std::vector<float>{100.0F / 32768.0F, 300.0F / 32768.0F}));
    capture_callback_i16(std::span(five).first(1), s);
    EXPECT_TRUE(drain().empty());
    // With zero channels no frame is whole, so nothing is queued.
    auto none = CaptureCallbackState(std::move(s.producer), dropped, 0);
    capture_callback_i16(five, none);
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(dropped->load(), 0U);
}

TEST_F(CallbackFixture, StagesInChunksOfAtMost1024Frames) {
    auto s = state(2);
    // Channel one holds -1 throughout, so any sample taken from it shows up in the check against
    // the frame index.
    std::vector<float> stereo(2 * 3000);
    for (std::size_t f = 0; f < 3000; ++f) {
        stereo[2 * f] = static_cast<float>(f);
        stereo[2 * f + 1] = -1.0F;
    }
    // 3000 frames are staged as 1024, 1024 and 952.
    capture_callback_f32(stereo, s);
    const auto out = drain();
    ASSERT_EQ(out.size(), 3000U);
    for (std::size_t f = 0; f < 3000; ++f) ASSERT_EQ(out[f], static_cast<float>(f));
    // The last chunk (952 frames) overwrote the front of the staging buffer; the rest still holds
    // the end of the second chunk (frames 1024 to 2047).
    EXPECT_EQ(s.staging.size(), CALLBACK_CHUNK_FRAMES);
    EXPECT_EQ(s.staging[0], 2048.0F);
    EXPECT_EQ(s.staging[951], 2999.0F);
    EXPECT_EQ(s.staging[952], 1024.0F + 952.0F);
    EXPECT_EQ(s.staging[1023], 2047.0F);
}

TEST_F(CallbackFixture, CountsWhatDoesNotFit) {
    auto s = state(1);
    // 47500 samples fill all but 500 places of the 48000-sample queue, so the next 1024 leave 524
    // dropped. The chunk after that finds the queue full and drops all 1024.
    std::vector<float> fill(47500, 0.25F);
    capture_callback_f32(fill, s);
    std::vector<float> chunk(1024, 0.5F);
    capture_callback_f32(chunk, s);
    EXPECT_EQ(dropped->load(), 524U);
    capture_callback_f32(chunk, s);
    EXPECT_EQ(dropped->load(), 524U + 1024U);
    const auto out = drain();
    ASSERT_EQ(out.size(), SAMPLE_QUEUE_CAPACITY);
    EXPECT_EQ(out[47499], 0.25F);
    EXPECT_EQ(out[47500], 0.5F);
    // The reader learns where the loss lies once a sample after it arrives.
    capture_callback_f32(chunk, s);
    std::vector<float> next(SAMPLE_QUEUE_CAPACITY);
    // The loss of 1548 samples is reported with the first batch read after it.
    const TakenSamples taken = ends.consumer.take_samples(next);
    EXPECT_EQ(taken.samples, 1024U);
    EXPECT_EQ(taken.lost_before, 524U + 1024U);
}

TEST(CaptureErrorCallback, KeepsTheFirstSeriousFault) {
    auto slot = std::make_shared<FaultSlot>();
    ErrorCallbackState state{"Line In", slot};
    // A rerouted stream and an xrun are not faults: the slot stays empty.
    capture_error_callback({HostErrorKind::StreamRerouted, std::nullopt}, state);
    capture_error_callback({HostErrorKind::BufferXrun, "overrun"}, state);
    EXPECT_FALSE(slot->take().has_value());

    const struct {
        HostError error;
        StreamFault fault;
    } cases[] = {
        {{HostErrorKind::DeviceNotAvailable, std::nullopt},
         {"Line In", StreamFaultKind::Disconnected,
          "The requested audio device is not available. It may have been disconnected."}},
        {{HostErrorKind::StreamInvalidated, "rebuild"},
         {"Line In", StreamFaultKind::Invalidated, "rebuild"}},
        {{HostErrorKind::PermissionDenied, "no"}, {"Line In", StreamFaultKind::Backend, "no"}},
        {{HostErrorKind::Unspecified, std::nullopt},
         {"Line In", StreamFaultKind::Backend, "An error occurred."}},
    };
    // Each case's fault is the first one raised; the BackendSpecific error that follows it does
    // not replace it before it is taken. A fault without a message carries its kind's stock
    // sentence.
    for (const auto& c : cases) {
        capture_error_callback(c.error, state);
        capture_error_callback({HostErrorKind::BackendSpecific, "second"}, state);
        EXPECT_EQ(slot->take(), c.fault);
    }
}

TEST(FormatStreamFault, QuotesTheTexts) {
    using namespace std::string_literals;
    EXPECT_EQ(
        format_stream_fault({"Mic", StreamFaultKind::Disconnected, "Connection terminated"}),
        R"(StreamFault { device: "Mic", kind: Disconnected, detail: "Connection terminated" })");
    // Quotes, backslashes, tabs, carriage returns, newlines and an embedded NUL are written
    // escaped inside the quoted texts.
    EXPECT_EQ(format_stream_fault({"a\"b\\c", StreamFaultKind::Backend, "t\tr\rn\nz\0!"s}),
              R"(StreamFault { device: "a\"b\\c", kind: Backend, detail: "t\tr\rn\nz\0!" })");
    EXPECT_EQ(format_stream_fault({"", StreamFaultKind::Invalidated, ""}),
              R"(StreamFault { device: "", kind: Invalidated, detail: "" })");
}

}  // namespace
}  // namespace audio
