// Live capture kept going unattended, stepped on a clock of the test's own: faults, back-off,
// the log, a sound server that answers late and the end of a recording.

#include "worker/listening.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "audio/test_support/fake_host.hpp"
#include "session_harness.hpp"
#include "testsig/testsig.hpp"
#include "worker/lifecycle.hpp"
#include "worker/wav/feeder.hpp"

namespace app {
namespace {

using namespace std::chrono_literals;
using Kind = CaptureTrouble::Kind;

audio::FakeDeviceSpec microphone(std::optional<audio::HostError> start_error = std::nullopt) {
    auto spec = audio::FakeDeviceSpec::working(
        {"mic", audio::HostKind::PulseAudio}, {"Mic", std::nullopt},
        {48000, 1, audio::SampleFormat::F32}, {{1, audio::SampleFormat::F32, 8000, 48000}});
    spec.start_error = std::move(start_error);
    return spec;
}

std::size_t lines_of(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class Listening : public ::testing::Test {
  protected:
    Listening() {
        auto fake = std::make_unique<audio::FakeHost>(std::vector{microphone()});
        fake->set_default_device(0);
        host = fake.get();
        // The format of the test transmissions.
        ReceptionOptions options;
        options.ioc = wefax::Ioc::Ioc288;
        options.line_rate = wefax::LineRate::Lpm240;
        state.emplace(std::move(fake), pack_session_settings(options));
    }

    // One step at t0 + `at`, with the log it wrote.
    ListenStep step(ListenClock::duration at) {
        ::testing::internal::CaptureStderr();
        const ListenStep done = keep_listening(*state, t0 + at);
        log += ::testing::internal::GetCapturedStderr();
        return done;
    }
    std::chrono::seconds retry_every() const {
        return state->retry.trouble ? state->retry.trouble->retry_every : 0s;
    }

    const ListenClock::time_point t0 = ListenClock::now();
    audio::FakeHost* host = nullptr;
    std::optional<AudioState> state;
    std::string log;
};

// The waits grow 1, 2, 4, 8, 16 and then stay at 30 s; nothing is tried before a wait is over,
// the log hears of each reason once, and capture starts as soon as the device answers.
TEST_F(Listening, RetriesBackOffToThirtySecondsAndResumeWhenTheDeviceAnswers) {
    state->retry.wanted_label = "Mic";
    host->set_devices({});
    step(0s);
    EXPECT_EQ(state->retry.trouble, (CaptureTrouble{Kind::NotFound, "Mic", "", 1s}));

    for (const auto expected : {2s, 4s, 8s, 16s, 30s, 30s, 30s}) {
        const ListenClock::time_point due = *state->retry.next_attempt;
        step(due - t0 - 1ms);
        EXPECT_EQ(state->retry.next_attempt, due) << "nothing tried before it is due";
        step(due - t0);
        EXPECT_EQ(retry_every(), expected);
        EXPECT_EQ(state->retry.next_attempt, due + expected);
    }
    auto at = std::chrono::duration_cast<std::chrono::seconds>(*state->retry.next_attempt - t0);
    EXPECT_EQ(lines_of(log), 1u) << log;
    EXPECT_NE(log.find("capture device Mic is not listed; trying again every 1 s"),
              std::string::npos)
        << log;

    // Back, but busy: a new reason, logged once more; then it answers.
    host->set_devices({microphone(audio::HostError{audio::HostErrorKind::DeviceBusy, "busy"})});
    step(at);
    EXPECT_EQ(state->retry.trouble, (CaptureTrouble{Kind::CannotOpen, "Mic", "busy", 30s}));
    host->set_devices({microphone()});
    at += 30s;
    const ListenStep resumed = step(at);
    EXPECT_TRUE(resumed.restarted);
    EXPECT_TRUE(state->capture_stream);
    EXPECT_TRUE(state->receive_worker);
    EXPECT_FALSE(state->retry.trouble);
    EXPECT_EQ(lines_of(log), 3u) << log;
    EXPECT_NE(log.find("capture could not start on Mic: busy; trying again every 30 s"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("capture running again on Mic"), std::string::npos) << log;
    EXPECT_EQ(state->retry.delay, FIRST_RETRY_DELAY) << "the next trouble starts over";
}

// A fault with the device still there restarts at once and quietly; with it gone the program
// says that it was lost for as long as it stays away.
TEST_F(Listening, AFaultRestartsAtOnceOrKeepsSayingTheDeviceWasLost) {
    step(0s);
    ASSERT_TRUE(state->capture_stream);
    const std::uint64_t generation = state->reception_generation;
    host->last_stream()->raise({audio::HostErrorKind::DeviceNotAvailable, "unplugged"});
    EXPECT_TRUE(step(1s).restarted);
    EXPECT_EQ(host->streams().size(), 2u);
    EXPECT_FALSE(state->retry.trouble);
    EXPECT_GT(state->reception_generation, generation);

    host->set_devices({});
    host->last_stream()->raise({audio::HostErrorKind::DeviceNotAvailable, "unplugged"});
    step(2s);
    step(3s);
    EXPECT_FALSE(state->capture_stream);
    EXPECT_EQ(state->retry.trouble, (CaptureTrouble{Kind::DeviceLost, "Mic", "unplugged", 2s}));
    EXPECT_EQ(state->chosen_device->label, "Mic");
    EXPECT_NE(log.find("capture fault on Mic (disconnected): unplugged"), std::string::npos) << log;
    host->set_devices({microphone()});
    step(5s);
    EXPECT_TRUE(state->capture_stream);
    EXPECT_FALSE(state->retry.trouble);
}

// Started on ALSA for want of a sound server, the program takes the server once it answers.
TEST_F(Listening, ASoundServerThatAnswersLaterIsTakenOver) {
    host->set_devices({});
    int asked = 0;
    state->retry.server_opener =
        [&]() -> std::expected<std::unique_ptr<audio::Host>, audio::HostError> {
        if (++asked < 3)
            return std::unexpected(
                audio::HostError{audio::HostErrorKind::HostUnavailable, "refused"});
        auto server = std::make_unique<audio::FakeHost>(std::vector{microphone()});
        server->set_default_device(0);
        return server;
    };
    step(0s);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(state->capture_stream);
    step(500ms);
    EXPECT_EQ(asked, 1) << "not asked again before a second is over";
    step(1s);
    EXPECT_EQ(asked, 2);
    step(3s);
    EXPECT_EQ(asked, 3);
    ASSERT_TRUE(state->capture_stream);
    EXPECT_EQ(state->chosen_device->id, "mic");
    EXPECT_FALSE(state->retry.server_opener) << "asked no more";
    EXPECT_NE(log.find("a sound server answers now"), std::string::npos) << log;
}

// A recording replaces live capture only while it is decoded: once it has been fed, stopped and
// its chart handed over, live capture resumes on the device, as the window or a windowless loop
// drives it.
TEST_F(Listening, LiveCaptureResumesOnceARecordingHasBeenDecoded) {
    step(0s);
    ASSERT_TRUE(state->capture_stream);
    const auto dir =
        std::filesystem::temp_directory_path() / ("wefax-listening-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    testsig::SignalParams params = testing::short_params();
    const auto sent =
        testsig::standard_transmission(params, 288, testsig::map_chart(905, 12, 3), 3.0, 8.0, 3.0);
    testsig::write_file(dir / "one.wav",
                        testsig::encode_wav(sent.samples, {.sample_rate = params.sample_rate}));
    ASSERT_TRUE(start_wav_reception(*state, dir / "one.wav"));
    EXPECT_FALSE(state->capture_stream);

    bool chart_seen = false;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    ListenClock::duration at = 1s;
    while (!state->capture_stream && std::chrono::steady_clock::now() < deadline) {
        // What the window does each frame: the stop request after a fed file, the snapshot.
        if (state->file_worker && state->file_worker->is_finished() && !state->wav_stop_sent) {
            state->wav_stop_sent = true;
            request_stop(*state);
        }
        if (auto taken = take_session_snapshot(*state)) {
            state->status = std::move(*taken);
            if (state->status.completed) chart_seen = true;
            state->status.completed.reset();
        }
        EXPECT_FALSE(step(at).restarted && !chart_seen) << "resumed before the chart came";
        at += 10ms;
        std::this_thread::sleep_for(2ms);
    }
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(state->capture_stream) << "live capture did not resume";
    EXPECT_TRUE(chart_seen);
    EXPECT_FALSE(state->file_worker);
    EXPECT_NE(log.find("live capture resumed on Mic after the recording"), std::string::npos)
        << log;
}

TEST(CaptureTrouble, SaysWhatHappenedAndWhatIsDoneInBothLanguages) {
    const shell::Localizer en = shell::build_localizer(shell::Language::En);
    const shell::Localizer ja = shell::build_localizer(shell::Language::Ja);
    struct Case {
        CaptureTrouble trouble;
        std::string_view en;
        std::string_view ja;
    };
    const Case cases[] = {
        {{Kind::DeviceLost, "Monitor of RadioNull", "Connection terminated", 5s},
         "Capture device lost (Monitor of RadioNull: Connection terminated); trying again every 5 "
         "s",
         "入力デバイスが失われました（Monitor of RadioNull: Connection "
         "terminated）。5 秒ごとに再試行します"},
        {{Kind::CannotOpen, "Mic", "busy", 1s},
         "Capture device could not be opened (Mic: busy); trying again every 1 s",
         "入力デバイスを開けませんでした（Mic: busy）。1 秒ごとに再試行します"},
        {{Kind::NotFound, "USB Audio", "", 30s},
         "Capture device not found (USB Audio); trying again every 30 s",
         "入力デバイスが見つかりません（USB Audio）。30 秒ごとに再試行します"},
        {{Kind::NoDevice, "", "", 2s},
         "No capture device found; trying again every 2 s",
         "入力デバイスがありません。2 秒ごとに再試行します"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe_capture_trouble(en, c.trouble), c.en);
        EXPECT_EQ(describe_capture_trouble(ja, c.trouble), c.ja);
    }
}

}  // namespace
}  // namespace app
