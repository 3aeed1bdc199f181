// The real sound path: a transmission played into a private PulseAudio server's null sink,
// captured live through restart_reception and decoded by the session.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "audio/test_support/pulse_server.hpp"
#include "session_harness.hpp"
#include "worker/lifecycle.hpp"

namespace app {
namespace {

using namespace std::chrono_literals;
using audio::test_support::PulseServer;
using namespace app::testing;

// Plays a rendered transmission into a private PulseAudio server, captures it from the null sink's
// monitor through restart_reception, and checks the chart the worker publishes. It then kills the
// server and checks that the capture stream reports a disconnection fault naming that device, and
// that stop_all_workers tears down both the stream and the worker.
TEST(LiveSound, ACapturedTransmissionCompletesTheChartAndAServerCrashFaultsTheStream) {
    auto server = PulseServer::start();
    ASSERT_TRUE(server) << server.error();
    auto host = audio::open_pulse_host();
    ASSERT_TRUE(host) << audio::display_text(host.error());

    ReceptionOptions options;
    options.ioc = wefax::Ioc::Ioc288;
    options.line_rate = wefax::LineRate::Lpm240;
    // restart_reception takes the host and the packed reception settings from this state.
    AudioState state(std::move(*host), pack_session_settings(options));
    auto devices = audio::list_input_devices(*state.host);
    ASSERT_TRUE(devices) << audio::format_audio_error(devices.error());
    // The monitor is found by its id, and its label is what the fault must name at the end.
    const auto monitor = std::ranges::find(*devices, std::string(PulseServer::kMonitorName),
                                           &audio::InputDevice::id);
    ASSERT_NE(monitor, devices->end());

    restart_reception(state, *monitor);
    ASSERT_FALSE(state.worker_error) << format_worker_error(*state.worker_error);
    ASSERT_TRUE(state.capture_stream);
    ASSERT_TRUE(state.receive_worker);
    // The capture runs at 48000 Hz, which need not match the rate the transmission is played at,
    // so the session decodes at the capture rate.
    EXPECT_EQ(state.capture_stream->sample_rate, 48000u);

    testsig::SignalParams p = short_params();
    p.sample_rate = PulseServer::kSinkRate;
    const auto truth = testsig::test_chart(905, 30);
    // A second of silence on each side puts the start tone and stop tone inside the captured
    // stretch, so automatic start and stop act on them.
    const auto tx = testsig::TransmissionBuilder(p)
                        .add_silence(1.0)
                        .add_start_tone(288, 3.0)
                        .add_phasing(32)
                        .add_image(truth)
                        .add_stop_tone(3.0)
                        .add_silence(1.0)
                        .render();
    auto playback = server.value()->play(tx.samples, p.sample_rate);
    ASSERT_TRUE(playback) << playback.error();

    Seen seen;
    // Polls the worker's shared status the way the window does, for up to 60 s.
    ASSERT_TRUE(wait_for(
        *state.receive_worker->shared_status, seen, [&] { return !seen.charts.empty(); }, 60s));
    const CompletedChart& chart = seen.charts.front();
    EXPECT_EQ(chart.ioc, 1);
    EXPECT_EQ(chart.lpm_index, 5);
    EXPECT_EQ(seen.last->dropped_samples, 0u);
    const auto match = best_match(chart.pixels, chart.width, truth);
    EXPECT_GE(match.rows, 20u);
    EXPECT_GE(match.correlation, 0.9);
    // take_fault consumes a pending fault, so this also leaves none behind before the kill.
    EXPECT_FALSE(state.capture_stream->take_fault());

    server.value()->kill();
    std::optional<audio::StreamFault> fault;
    // Polls up to 1000 times at 10 ms, about ten seconds, for the disconnection to be reported.
    for (int i = 0; i < 1000 && !fault; ++i) {
        fault = state.capture_stream->take_fault();
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->kind, audio::StreamFaultKind::Disconnected);
    EXPECT_EQ(fault->device, monitor->label);
    stop_all_workers(state);
    EXPECT_FALSE(state.capture_stream);
    EXPECT_FALSE(state.receive_worker);
}

}  // namespace
}  // namespace app
