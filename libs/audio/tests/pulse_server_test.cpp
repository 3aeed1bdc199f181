#include "audio/test_support/pulse_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "audio/capture.hpp"
#include "real_sound_test_util.hpp"

namespace audio {
namespace {

using namespace std::chrono_literals;
using test_support::PulseServer;

class PulseServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = PulseServer::start();
        ASSERT_TRUE(started.has_value()) << started.error();
        server = std::move(*started);
        auto opened = open_pulse_host();
        ASSERT_TRUE(opened.has_value()) << display_text(opened.error());
        host = std::move(*opened);
    }

    InputDevice monitor() {
        auto devices = list_input_devices(*host);
        EXPECT_TRUE(devices.has_value());
        if (devices) {
            for (const auto& d : *devices) {
                if (d.id == PulseServer::kMonitorName) return d;
            }
        }
        ADD_FAILURE() << "the null sink's monitor is not listed";
        return {};
    }

    // Plays a half-scale 1 kHz tone into the sink and checks that the capture carries it.
    void expect_tone_captured(StartedCapture& started) {
        auto playback = server->play(tone(1000.0, 4.0, 48000, 0.5F), 48000);
        ASSERT_TRUE(playback.has_value()) << playback.error();
        // A new record stream on a null sink may wait some time for its first data; a loud
        // second somewhere in the stream shows the tone came through.
        const auto got = collect(started.source.consumer, 3 * 48000, 12s);
        EXPECT_GE(got.size(), 48000U);
        EXPECT_GT(peak(got), 0.4F);
        EXPECT_LT(peak(got), 0.6F);
        EXPECT_FALSE(started.stream.take_fault().has_value());
        stop_capture(started.stream);
    }

    std::unique_ptr<PulseServer> server;
    std::unique_ptr<Host> host;
};

TEST_F(PulseServerTest, ListsTheServersSourcesAndItsDefault) {
    EXPECT_EQ(backend_of(*host), HostKind::PulseAudio);
    const InputDevice device = monitor();
    EXPECT_EQ(device.flag, 0);
    EXPECT_FALSE(device.label.empty());
    EXPECT_NE(device.label, device.id) << "the label is the source's description";

    auto fallback = open_default_host();
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(backend_of(**fallback), HostKind::PulseAudio);
    auto default_device = host->default_input_device();
    ASSERT_NE(default_device, nullptr);
    EXPECT_EQ(default_device->id(), (DeviceId{PulseServer::kMonitorName, HostKind::PulseAudio}));
}

TEST_F(PulseServerTest, CapturesWhatIsPlayedIntoTheSink) {
    auto started = start_capture(*host, monitor());
    ASSERT_TRUE(started.has_value()) << format_audio_error(started.error());
    EXPECT_EQ(started->stream.sample_rate, PREFERRED_SAMPLE_RATE);
    EXPECT_EQ(started->source.sample_rate, PREFERRED_SAMPLE_RATE);

    expect_tone_captured(*started);
}

TEST_F(PulseServerTest, AServerThatDiesFaultsTheStreamAsDisconnected) {
    const InputDevice device = monitor();
    auto started = start_capture(*host, device);
    ASSERT_TRUE(started.has_value()) << format_audio_error(started.error());
    server->kill();

    std::optional<StreamFault> fault;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fault && std::chrono::steady_clock::now() < deadline) {
        fault = started->stream.take_fault();
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->kind, StreamFaultKind::Disconnected);
    EXPECT_EQ(fault->device, device.label);
    EXPECT_EQ(fault->detail, "Connection terminated");

    // Stopping must not wait on the dead server; the generous bound only catches a hang.
    const auto before = std::chrono::steady_clock::now();
    stop_capture(started->stream);
    host.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);

    // With no server answering, the default host is ALSA; nothing is autospawned.
    EXPECT_FALSE(open_pulse_host().has_value());
    auto fallback = open_default_host();
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(backend_of(**fallback), HostKind::Alsa);
}

// A restarted sound server drops every client for good: the host connects again the next time
// it is asked for its devices, and capture works as before.
TEST_F(PulseServerTest, TheHostConnectsAgainAfterTheServerRestarted) {
    const InputDevice device = monitor();
    auto first = start_capture(*host, device);
    ASSERT_TRUE(first.has_value()) << format_audio_error(first.error());
    server->kill();
    std::optional<StreamFault> fault;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fault && std::chrono::steady_clock::now() < deadline) {
        fault = first->stream.take_fault();
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(fault.has_value());
    stop_capture(first->stream);

    // While no server answers, listing fails and nothing starts.
    EXPECT_EQ(list_input_devices(*host).error().kind, AudioErrorKind::BackendFailure);
    EXPECT_EQ(start_capture(*host, device).error(), AudioError::no_such_device(device.label));

    auto restarted = server->restart();
    ASSERT_TRUE(restarted.has_value()) << restarted.error();
    EXPECT_EQ(monitor(), device) << "the same source, under the same label";
    EXPECT_NE(host->default_input_device(), nullptr);
    auto second = start_capture(*host, device);
    ASSERT_TRUE(second.has_value()) << format_audio_error(second.error());
    expect_tone_captured(*second);
}

TEST_F(PulseServerTest, AVanishingSourceFaultsTheStreamAsDisconnected) {
    const InputDevice device = monitor();
    auto started = start_capture(*host, device);
    ASSERT_TRUE(started.has_value()) << format_audio_error(started.error());
    auto removed = server->remove_sink();
    ASSERT_TRUE(removed.has_value()) << removed.error();

    std::optional<StreamFault> fault;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fault && std::chrono::steady_clock::now() < deadline) {
        fault = started->stream.take_fault();
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->kind, StreamFaultKind::Disconnected);
    EXPECT_EQ(fault->detail, "Entity killed");
    stop_capture(started->stream);

    // The host stays usable; the source is simply gone.
    auto devices = list_input_devices(*host);
    ASSERT_TRUE(devices.has_value());
    EXPECT_EQ(std::ranges::count(*devices, device), 0);
    EXPECT_EQ(start_capture(*host, device).error(), AudioError::no_such_device(device.label));
}

// ALSA for real: its "pulse" plugin records from the same private server.
TEST_F(PulseServerTest, AlsaCapturesThroughThePulsePlugin) {
    auto alsa = open_alsa_host();
    ASSERT_TRUE(alsa.has_value());
    auto devices = list_input_devices(**alsa);
    ASSERT_TRUE(devices.has_value()) << format_audio_error(devices.error());
    const auto pulse = std::ranges::find(*devices, std::string("pulse"), &InputDevice::id);
    ASSERT_NE(pulse, devices->end());
    EXPECT_EQ(pulse->flag, 1);
    EXPECT_EQ(pulse->label, "PulseAudio Sound Server");

    auto started = start_capture(**alsa, *pulse);
    ASSERT_TRUE(started.has_value()) << format_audio_error(started.error());
    EXPECT_EQ(started->stream.sample_rate, PREFERRED_SAMPLE_RATE);
    expect_tone_captured(*started);
}

}  // namespace
}  // namespace audio
