// The window's side of the workers, on the fake audio host.

#include "worker/lifecycle.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "audio/test_support/fake_host.hpp"
#include "session_harness.hpp"
#include "testsig/testsig.hpp"
#include "worker/wav/feeder.hpp"

namespace app {
namespace {

using namespace app::testing;

// The device's default rate is 44100 Hz, while it accepts F32 mono from 8000 to 48000 Hz.
// RestartCapturesIntoANewSession expects capture to open at 48000 Hz, not at the default rate.
audio::FakeDeviceSpec microphone() {
    return audio::FakeDeviceSpec::working(
        {"mic", audio::HostKind::PulseAudio}, {"Mic", std::nullopt},
        {44100, 1, audio::SampleFormat::F32}, {{1, audio::SampleFormat::F32, 8000, 48000}});
}

const audio::InputDevice MIC{"Mic", "mic", 0};

class Lifecycle : public ::testing::Test {
  protected:
    // The raw host pointer is kept so that tests can change the fake devices after ownership has
    // moved into AudioState.
    Lifecycle() {
        auto fake = std::make_unique<audio::FakeHost>(std::vector{microphone()});
        host = fake.get();
        state.emplace(std::move(fake), pack_session_settings(options));
    }

    SessionControl& control() { return *state->receive_worker->control; }

    ReceptionOptions options;
    audio::FakeHost* host = nullptr;
    std::optional<AudioState> state;
};

// The status is set to a non-idle state first, so the test shows that a restart which cannot open
// the device still resets the status to idle. The generation still counts the attempt.
TEST_F(Lifecycle, RestartOnAVanishedDeviceLeavesNothingRunning) {
    state->status.state = 3;
    host->set_devices({});
    restart_reception(*state, MIC);
    EXPECT_EQ(state->reception_generation, 1u);
    EXPECT_FALSE(state->receive_worker);
    EXPECT_FALSE(state->capture_stream);
    EXPECT_EQ(state->status, idle_snapshot());
    const WorkerError expected{WorkerError::Audio{audio::AudioError::no_such_device("Mic")}};
    EXPECT_EQ(state->worker_error, expected);
}

TEST_F(Lifecycle, RestartCapturesIntoANewSession) {
    // Starts with an error set, so the test shows that a successful restart clears it.
    state->worker_error = WorkerError{WorkerError::RestartAfterOverrun{}};
    restart_reception(*state, MIC);
    ASSERT_TRUE(state->capture_stream);
    ASSERT_TRUE(state->receive_worker);
    EXPECT_FALSE(state->worker_error);
    EXPECT_EQ(state->capture_stream->sample_rate, 48000u);
    auto stream = host->last_stream();
    ASSERT_TRUE(stream);
    EXPECT_TRUE(stream->running());

    // A tone reaches the session through the capture callback and shows in its levels.
    testsig::SignalParams params;
    params.sample_rate = 48000;
    const auto tone = testsig::TransmissionBuilder(params).add_start_tone(576, 1.0).render();
    // The tone is fed in 1024-sample chunks, as a capture callback would deliver it. The last
    // chunk is cut to what remains, through min.
    for (std::size_t at = 0; at < tone.samples.size(); at += 1024) {
        stream->deliver(std::span(tone.samples)
                            .subspan(at, std::min<std::size_t>(1024, tone.samples.size() - at)));
    }
    // Polls the session's shared status until a snapshot shows the signal level above 0.1, proving
    // that samples flowed from stream to session.
    Seen seen;
    ASSERT_TRUE(wait_for(*state->receive_worker->shared_status, seen,
                         [&] { return seen.last && seen.last->levels[0] > 0.1f; }));

    // Everything stops in order; the stream is released with its callbacks.
    state->wav_stop_sent = true;
    stop_all_workers(*state);
    EXPECT_FALSE(state->receive_worker);
    EXPECT_FALSE(state->capture_stream);
    EXPECT_TRUE(stream->released());
    EXPECT_FALSE(state->wav_stop_sent);
    EXPECT_EQ(state->status, idle_snapshot());
    EXPECT_EQ(state->reception_generation, 1u);
}

TEST_F(Lifecycle, RestartWhileAFileIsDecodedStopsTheFeederAndTheSession) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("wefax-lifecycle-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // At 8000 Hz this is 50 seconds, more than the queue holds. The feeder is therefore still
    // waiting when the restart comes, and the restart has to stop it.
    const std::vector<float> noise(400'000, 0.01f);  // longer than the queue, so the feeder waits
    testsig::WavOptions wav;
    wav.sample_rate = 8000;
    testsig::write_file(dir / "long.wav", testsig::encode_wav(noise, wav));
    ASSERT_TRUE(start_wav_reception(*state, dir / "long.wav"));
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(state->file_worker);
    EXPECT_EQ(state->file_worker->sample_rate, 8000u);
    EXPECT_EQ(state->reception_generation, 1u);

    restart_reception(*state, MIC);
    EXPECT_FALSE(state->file_worker);
    EXPECT_TRUE(state->capture_stream);
    EXPECT_TRUE(state->receive_worker);
    // The file reception was generation 1 and the live restart is generation 2.
    EXPECT_EQ(state->reception_generation, 2u);
}

TEST_F(Lifecycle, StopAllWithNothingRunningOnlyResetsTheStatus) {
    state->wav_stop_sent = true;
    state->status.lines = 7;
    // With no worker running, only the flag and the status are reset, and the generation stays at
    // 0.
    stop_all_workers(*state);
    EXPECT_FALSE(state->wav_stop_sent);
    EXPECT_EQ(state->status, idle_snapshot());
    EXPECT_EQ(state->reception_generation, 0u);
}

TEST_F(Lifecycle, OnlyChangedOptionsReachTheSession) {
    restart_reception(*state, MIC);
    ASSERT_TRUE(state->receive_worker);
    control().ioc = 1;  // a value the window never writes, to see whether anything is written
    // Pushing options identical to the kept packed value leaves the odd value in place, so nothing
    // is stored when the packed settings are unchanged.
    push_session_settings(*state, options);
    EXPECT_EQ(control().ioc.load(), 1u);

    ReceptionOptions changed = options;
    changed.ioc = wefax::Ioc::Ioc288;
    changed.line_rate = wefax::LineRate::Lpm60;
    changed.narrow_shift = true;
    push_session_settings(*state, changed);
    // The window keeps the packed form of the last pushed options in session_settings.
    EXPECT_EQ(state->session_settings, pack_session_settings(changed));
    EXPECT_EQ(control().ioc.load(), 288u);
    EXPECT_EQ(control().lines_per_minute.load(), 60u);
    EXPECT_TRUE(control().flag(&ReceptionOptions::narrow_shift).load());

    // Without a session only the kept value changes; the next session starts from it.
    stop_all_workers(*state);
    changed.inverted = true;
    push_session_settings(*state, changed);
    restart_reception(*state, MIC);
    EXPECT_TRUE(control().flag(&ReceptionOptions::inverted).load());
    EXPECT_EQ(control().ioc.load(), 288u);
}

TEST_F(Lifecycle, NudgesAndRequestsWithoutASessionAreDropped) {
    nudge_phase(*state, 16);
    nudge_slant(*state, 5.0);
    request_start(*state);
    request_stop(*state);
    request_clear(*state);
    EXPECT_FALSE(take_session_snapshot(*state));
    // A new session's control block starts with no nudges and no requests, so nothing sent while
    // no session ran carries over.
    restart_reception(*state, MIC);
    ASSERT_TRUE(state->receive_worker);
    {
        std::lock_guard lock(control().phase_nudge_mutex);
        EXPECT_EQ(control().phase_nudge, 0);
    }
    {
        std::lock_guard lock(control().slant_nudge_mutex);
        EXPECT_EQ(control().slant_nudge_ppm, 0.0);
    }
    EXPECT_FALSE(control().start_requested || control().stop_requested ||
                 control().clear_requested);
}

TEST_F(Lifecycle, OpposedNudgesCancel) {
    restart_reception(*state, MIC);
    ASSERT_TRUE(state->receive_worker);
    // Nudges add up in the control block until the session takes them, so +16 and -16 leave 0.
    nudge_phase(*state, 16);
    nudge_phase(*state, -16);
    std::lock_guard lock(control().phase_nudge_mutex);
    EXPECT_EQ(control().phase_nudge, 0);
}

TEST(ReceiveWorkerHandle, ReleasingItStopsAndJoinsTheSession) {
    auto queue = audio::create_sample_queue(audio::SAMPLE_QUEUE_CAPACITY);
    ASSERT_TRUE(queue);
    // The sample source runs at 8000 Hz and the settings are the all-zero packed value.
    std::optional<ReceiveWorker> worker = spawn_receive_worker(
        audio::SampleSource{std::move(queue->consumer), audio::create_dropped_counter(), 0, 8000},
        PackedSessionSettings{}, nullptr);
    ASSERT_TRUE(worker->thread);
    const auto flag = worker->stop_flag;
    stop_receive_worker(worker);
    EXPECT_FALSE(worker);
    EXPECT_TRUE(flag->load());
    // A use count of 1 shows that the joined session thread released its copy of the stop flag,
    // leaving only the test's copy.
    EXPECT_EQ(flag.use_count(), 1);  // the session thread let go of it too
}

}  // namespace
}  // namespace app
