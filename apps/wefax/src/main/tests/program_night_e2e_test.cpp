// A night of radiofax in a few minutes: the real program under a virtual X server, left alone
// with automatic start and saving on, receives live transmission after transmission while the
// sound server goes away and comes back, the machine stalls, a recording is dropped on the window
// and the program is finally told to end in the middle of a chart. Every chart is saved, the
// interrupted ones as partial, listening resumes after each event by itself, and the log tells
// the story.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "audio/test_support/pulse_server.hpp"
#include "main/tests/program_harness.hpp"
#include "main/tests/x_client.hpp"
#include "testsig/testsig.hpp"

namespace {

using namespace app::e2e;
using audio::test_support::PulseServer;

std::size_t count_of(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A live transmission at 240 LPM and IOC 288; without a stop tone it is still coming in when
// the test cuts it.
testsig::Rendered live_transmission(std::uint32_t seed, std::size_t lines, bool stop_tone) {
    testsig::SignalParams params;
    params.sample_rate = PulseServer::kSinkRate;
    params.lines_per_minute = 240;
    params.amplitude = 0.5;
    testsig::TransmissionBuilder builder(params);
    builder.add_silence(1.0).add_start_tone(288, 3.0).add_phasing(32).add_image(
        testsig::map_chart(905, lines, seed));
    if (stop_tone) builder.add_stop_tone(3.0).add_silence(1.0);
    return builder.render();
}

class NightTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!x_server().ready()) GTEST_SKIP() << "Xvfb could not be started";
        client = XClient::open(x_server().display());
        ASSERT_NE(client, nullptr);
        auto started = PulseServer::start();
        if (!started) GTEST_SKIP() << "no private PulseAudio server: " << started.error();
        server = std::move(*started);
    }

    bool capturing() const {
        const auto streams = server->record_streams();
        return streams && *streams == 1;
    }
    bool receiving() const {
        return client->title(*window).value_or("").find("RECEIVING") != std::string::npos;
    }
    std::string story() const { return read_text(home.output()); }

    // Charts in the order they were written.
    std::vector<fs::path> charts() const {
        auto found = home.charts();
        std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
            return fs::last_write_time(a) < fs::last_write_time(b);
        });
        return found;
    }
    // Waits until `count` charts are saved; the newest one.
    fs::path wait_for_chart(std::size_t count, std::chrono::milliseconds timeout) {
        EXPECT_TRUE(wait_until([&] { return home.charts().size() >= count; }, timeout))
            << "chart " << count << " was not saved\n"
            << story();
        std::this_thread::sleep_for(300ms);  // the file is complete a moment after it appears
        const auto found = charts();
        return found.size() >= count ? found[count - 1] : fs::path();
    }

    std::unique_ptr<XClient> client;
    std::unique_ptr<PulseServer> server;
    ProgramHome home;
    std::optional<unsigned long> window;
};

TEST_F(NightTest, EveryChartIsSavedAndListeningResumesAfterEachEvent) {
    testsig::SignalParams file_params;
    file_params.sample_rate = 11025;
    file_params.lines_per_minute = 120;
    const auto recording = testsig::standard_transmission(
        file_params, 576, testsig::map_chart(1810, 30, 7), 3.0, 8.0, 3.0);
    const fs::path wav = home.home() / "dropped.wav";
    testsig::write_file(wav, testsig::encode_wav(recording.samples, {.sample_rate = 11025}));

    Child program({WEFAX_PROGRAM}, home.environment(sound_server(server->address())),
                  home.output());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(wait_until(
        [&] { return (window = client->find_window("velmaris-wefax")) || program.wait_for(0ms); },
        60s));
    ASSERT_TRUE(window) << story();
    ASSERT_TRUE(wait_until([&] { return capturing(); }, 30s)) << story();

    // 1. A clean transmission.
    const auto first = live_transmission(1, 40, true);
    {
        auto playback = server->play(first.samples, first.sample_rate);
        ASSERT_TRUE(playback) << playback.error();
        const fs::path chart = wait_for_chart(1, 90s);
        SCOPED_TRACE("the first transmission");
        check_saved_chart(chart, first, "IOC288-240LPM\\.png");
    }

    // 2. The sound server goes away for five seconds; capture comes back by itself.
    server->kill();
    std::this_thread::sleep_for(5s);
    auto restarted = server->restart();
    ASSERT_TRUE(restarted) << restarted.error();
    ASSERT_TRUE(wait_until([&] { return capturing(); }, 60s)) << story();
    const auto second = live_transmission(2, 40, true);
    {
        auto playback = server->play(second.samples, second.sample_rate);
        ASSERT_TRUE(playback) << playback.error();
        const fs::path chart = wait_for_chart(2, 90s);
        SCOPED_TRACE("after the sound server came back");
        check_saved_chart(chart, second, "IOC288-240LPM\\.png");
    }

    // 3. The machine stalls for three seconds in the middle of a chart: the chart is kept.
    const auto third = live_transmission(3, 40, true);
    {
        auto playback = server->play(third.samples, third.sample_rate);
        ASSERT_TRUE(playback) << playback.error();
        ASSERT_TRUE(wait_until([&] { return receiving(); }, 60s)) << story();
        std::this_thread::sleep_for(2s);
        ASSERT_EQ(::kill(program.pid(), SIGSTOP), 0);
        std::this_thread::sleep_for(3s);
        ::kill(program.pid(), SIGCONT);
        const fs::path chart = wait_for_chart(3, 90s);
        EXPECT_TRUE(std::regex_match(chart.filename().string(),
                                     std::regex(R"(\d{8}-\d{6}-IOC288-240LPM\.png)")))
            << chart;
    }

    // 4. A recording dropped on the window during a reception: the chart so far is saved as
    //    partial, the recording is decoded and saved, and live capture resumes after it.
    {
        const auto fourth = live_transmission(4, 240, false);
        auto playback = server->play(fourth.samples, fourth.sample_rate);
        ASSERT_TRUE(playback) << playback.error();
        ASSERT_TRUE(wait_until([&] { return receiving(); }, 60s)) << story();
        std::this_thread::sleep_for(3s);
        ASSERT_TRUE(client->drop_file(*window, wav.string(), 60s)) << story();
        const fs::path partial = wait_for_chart(4, 60s);
        EXPECT_NE(partial.filename().string().find("-partial"), std::string::npos) << partial;
        const fs::path decoded = wait_for_chart(5, 120s);
        SCOPED_TRACE("the dropped recording");
        check_saved_chart(decoded, recording, "IOC576-120LPM\\.png");
        playback->stop();
    }
    ASSERT_TRUE(wait_until([&] { return capturing(); }, 60s))
        << "live capture did not resume after the recording\n"
        << story();

    // 5. Told to end in the middle of a chart: that chart is saved too.
    {
        const auto fifth = live_transmission(5, 240, false);
        auto playback = server->play(fifth.samples, fifth.sample_rate);
        ASSERT_TRUE(playback) << playback.error();
        ASSERT_TRUE(wait_until([&] { return receiving(); }, 60s)) << story();
        std::this_thread::sleep_for(3s);
        ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
        EXPECT_EQ(program.wait_for(10s), std::optional<int>(0)) << story();
    }
    const auto saved = charts();
    ASSERT_EQ(saved.size(), 6u) << story();
    EXPECT_NE(saved[5].filename().string().find("-partial"), std::string::npos) << saved[5];

    // The log: every reception, every chart, the fault and the recovery, the recording and the
    // return to live capture after it.
    const std::string log = read_text(home.log());
    EXPECT_EQ(count_of(log, "reception started: IOC 288 / 240 LPM"), 5u) << log;
    EXPECT_EQ(count_of(log, "reception started: IOC 576 / 120 LPM"), 1u) << log;
    EXPECT_EQ(count_of(log, "saved chart "), 6u) << log;
    EXPECT_EQ(count_of(log, "capture fault on "), 1u) << log;
    EXPECT_EQ(count_of(log, "capture running again on "), 1u) << log;
    EXPECT_EQ(count_of(log, "recording " + wav.string() + " opened"), 1u) << log;
    EXPECT_EQ(count_of(log, "live capture resumed on "), 1u) << log;
    EXPECT_GE(count_of(log, "of input were lost"), 1u) << "the stall's lost samples\n" << log;
    // A few lines per event, none per frame or per unchanged retry.
    EXPECT_LT(count_of(log, "\n"), 40u) << log;
}

}  // namespace
