// The real program under a virtual X server with a temporary home: a recording named on the
// command line, a live reception from a private PulseAudio server, the files it leaves behind
// and the single-instance rule.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/test_support/pulse_server.hpp"
#include "main/startup.hpp"
#include "main/tests/program_harness.hpp"
#include "testsig/testsig.hpp"

namespace {

using namespace app::e2e;

// Collects the key names of the TOML root table. It reads line by line and stops at the first line
// beginning with [, so keys of later tables are left out. A line such as ui_scale = 1.5 gives
// ui_scale; blank lines and comments don't match the pattern and are skipped.
std::vector<std::string> toml_root_keys(const std::string& text) {
    std::vector<std::string> keys;
    std::istringstream lines(text);
    std::string line;
    const std::regex key_line(R"(^\s*([A-Za-z0-9_]+)\s*=.*$)");
    while (std::getline(lines, line)) {
        std::smatch m;
        if (line.starts_with("[")) break;
        if (std::regex_match(line, m, key_line)) keys.push_back(m[1]);
    }
    return keys;
}

// Every test here needs the shared Xvfb display and is skipped, not failed, when that display
// could not be started.
class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!x_server().ready()) GTEST_SKIP() << "Xvfb could not be started";
    }
};

TEST_F(ProgramTest, RecordingOnTheCommandLineIsDecodedAndSavedWithItsFiles) {
    // A fresh home for each test keeps the config, log and charts of one test away from the next.
    ProgramHome home;
    testsig::SignalParams params;
    params.sample_rate = 11025;
    params.lines_per_minute = 120;
    // The chart width follows from the IOC: 576 × π ≈ 1810 pixels here, and 288 × π ≈ 905 in the
    // live tests.
    const auto sent = testsig::standard_transmission(params, 576, testsig::map_chart(1810, 100, 7),
                                                     3.0, 8.0, 3.0);
    const fs::path wav = home.home() / "transmission.wav";
    testsig::write_file(wav, testsig::encode_wav(sent.samples, {.sample_rate = 11025}));

    // Only the recording is given to the program; the default environment points it at no working
    // sound server.
    Child program({WEFAX_PROGRAM, wav.string()}, home.environment(), home.output());
    ASSERT_TRUE(program.started());

    // The file exists a moment before its first line is in it.
    ASSERT_TRUE(
        wait_until([&] { return read_text(home.log()).find('\n') != std::string::npos; }, 30s))
        << read_text(home.output());
    const std::string log = read_text(home.log());
    // In ECMAScript syntax [^]* matches any character, newlines included, so regex_match accepts
    // the whole log as long as it begins with a stamp.
    const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}[+-]\d{2}:\d{2}[^]*)");
    EXPECT_TRUE(std::regex_match(log, stamp)) << log;
    // The stamp YYYY-MM-DD HH:MM:SS+HH:MM is 10 + 1 + 8 + 6 = 25 characters long, so substr(25)
    // starts at the space before the version and runs through the first newline.
    EXPECT_EQ(log.substr(25, log.find('\n') + 1 - 25),
              " " + app::titled_version() + " starting on linux\n");

    // A second copy finds the instance lock taken, brings the first one's window to the front
    // and says so.
    const fs::path second_output = home.home() / "second-output.txt";
    Child second({WEFAX_PROGRAM}, home.environment(), second_output);
    // The second copy must exit on its own with status 0 within ten seconds, and print only that
    // one line.
    EXPECT_EQ(second.wait_for(10s), std::optional<int>(0));
    EXPECT_EQ(read_text(second_output), "The running copy was brought to the front.\n");

    ASSERT_TRUE(wait_until([&] { return !home.charts().empty(); }, 120s))
        << read_text(home.output());
    // A short pause lets any further file appear before the count of exactly one is checked.
    std::this_thread::sleep_for(200ms);
    const auto charts = home.charts();
    ASSERT_EQ(charts.size(), 1u);
    // The suffix is a regular expression, hence the escaped dot; check_saved_chart also wants an
    // eight-digit date and a six-digit time in front of it.
    check_saved_chart(charts.front(), sent, "IOC576-120LPM\\.png");
    // With no time left to wait, wait_for returns nothing while the process is still running.
    EXPECT_EQ(program.wait_for(0ms), std::nullopt) << "the program keeps running";
}

TEST_F(ProgramTest, LiveReceptionFromThePulseAudioServerIsSaved) {
    auto server = audio::test_support::PulseServer::start();
    if (!server) GTEST_SKIP() << "no private PulseAudio server: " << server.error();
    ProgramHome home;
    // Only PULSE_SERVER is replaced, plus PULSE_CLIENTCONFIG when the test runner has one set, so
    // the program finds the private server.
    Child program({WEFAX_PROGRAM}, home.environment(sound_server(server.value()->address())),
                  home.output());
    ASSERT_TRUE(program.started());

    // With a device in use the first frame writes every key into the empty file, the window's
    // place included.
    ASSERT_TRUE(
        wait_until([&] { return toml_root_keys(read_text(home.config())).size() == 18; }, 30s))
        << read_text(home.config()) << read_text(home.output());
    // Waiting for exactly 18 keys means the file is complete before the names and their order are
    // compared.
    const auto keys = toml_root_keys(read_text(home.config()));
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "language", "ui_scale", "device", "ioc", "lines_per_minute", "auto_start",
                        "auto_stop", "infer_lines_per_minute", "slant_tracking", "inverted",
                        "narrow_shift", "auto_save", "view", "chart_rotation", "window_x",
                        "window_y", "window_width", "window_height"}));

    testsig::SignalParams params;
    // The signal is rendered at the sink's rate, which is the same rate later handed to play.
    params.sample_rate = audio::test_support::PulseServer::kSinkRate;
    params.lines_per_minute = 240;
    params.amplitude = 0.5;
    // The timeline is 1 s of silence, a 3 s start tone for IOC 288, 32 phasing lines, the chart, a
    // 3 s stop tone and 1 s of silence.
    const auto sent = testsig::TransmissionBuilder(params)
                          .add_silence(1.0)
                          .add_start_tone(288, 3.0)
                          .add_phasing(32)
                          .add_image(testsig::map_chart(905, 40, 3))
                          .add_stop_tone(3.0)
                          .add_silence(1.0)
                          .render();
    auto playback = server.value()->play(sent.samples, params.sample_rate);
    ASSERT_TRUE(playback) << playback.error();

    ASSERT_TRUE(wait_until([&] { return !home.charts().empty(); }, 90s))
        << read_text(home.output());
    std::this_thread::sleep_for(200ms);
    const auto charts = home.charts();
    ASSERT_EQ(charts.size(), 1u);
    // The file name carries the IOC from the start tone and the 240 lines per minute.
    check_saved_chart(charts.front(), sent, "IOC288-240LPM\\.png");
    // stop sends SIGTERM and falls back to SIGKILL after five seconds.
    program.stop();
}

// Two transmissions back to back, left to the program alone: both are received and saved.
TEST_F(ProgramTest, EveryTransmissionOfARecordingOnTheCommandLineIsSaved) {
    ProgramHome home;
    testsig::SignalParams params;
    params.sample_rate = 11025;
    params.lines_per_minute = 120;
    const auto first =
        testsig::standard_transmission(params, 576, testsig::test_chart(1810, 40), 3.0, 8.0, 3.0);
    // The second transmission changes both the line rate and the IOC, so each saved name shows
    // which transmission it came from.
    params.lines_per_minute = 60;
    const auto second =
        testsig::standard_transmission(params, 288, testsig::map_chart(905, 30, 3), 3.0, 12.0, 3.0);
    std::vector<float> samples = first.samples;
    // One second of silence goes between the two: 11025 zero samples at 11025 Hz.
    samples.resize(samples.size() + 11025, 0.0F);
    samples.insert(samples.end(), second.samples.begin(), second.samples.end());
    const fs::path wav = home.home() / "night.wav";
    testsig::write_file(wav, testsig::encode_wav(samples, {.sample_rate = 11025}));

    Child program({WEFAX_PROGRAM, wav.string()}, home.environment(), home.output());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(wait_until([&] { return home.charts().size() >= 2; }, 120s))
        << read_text(home.output());
    // Half a second gives any third file time to appear before the count is checked.
    std::this_thread::sleep_for(500ms);
    // charts[0] must be the first transmission, so the charts are ordered by write time rather
    // than by directory order.
    const auto charts = charts_in_order(home);
    ASSERT_EQ(charts.size(), 2u);
    check_saved_chart(charts[0], first, "IOC576-120LPM\\.png");
    check_saved_chart(charts[1], second, "IOC288-60LPM\\.png");

    // The command-line decoder, with no display at all, saves the window's two charts.
    const auto no_display = home.environment_without_display();
    const fs::path decoded = home.home() / "decoded";
    const fs::path printed = home.home() / "decode-output.txt";
    // The decoder runs without DISPLAY, must exit 0 and prints one output path per line, in the
    // same order as the window's charts.
    Child decoder({WEFAX_PROGRAM, "--decode", wav.string(), "--output", decoded.string()},
                  no_display, printed);
    ASSERT_EQ(decoder.wait_for(120s), std::optional<int>(0)) << read_text(printed);
    std::istringstream lines(read_text(printed));
    std::vector<fs::path> paths;
    for (std::string line; std::getline(lines, line);) paths.emplace_back(line);
    ASSERT_EQ(paths.size(), 2u) << read_text(printed);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(paths[i].parent_path(), decoded);
        // substr(15) drops the YYYYMMDD-HHMMSS stamp (8 + 1 + 6 characters), so only the IOC and
        // line-rate part must agree; the times differ between the two runs.
        EXPECT_EQ(paths[i].filename().string().substr(15),
                  charts[i].filename().string().substr(15));
        const auto window = app::testing::read_png(charts[i]);
        const auto command_line = app::testing::read_png(paths[i]);
        ASSERT_TRUE(window && command_line) << paths[i];
        EXPECT_EQ(command_line->width, window->width);
        EXPECT_EQ(command_line->height, window->height);
        // Both decoders must give the same dimensions and identical pixels.
        EXPECT_TRUE(command_line->pixels == window->pixels) << paths[i];
    }
}

TEST_F(ProgramTest, TwoLiveTransmissionsOneAfterTheOtherAreBothSaved) {
    auto server = audio::test_support::PulseServer::start();
    if (!server) GTEST_SKIP() << "no private PulseAudio server: " << server.error();
    ProgramHome home;
    Child program({WEFAX_PROGRAM}, home.environment(sound_server(server.value()->address())),
                  home.output());
    ASSERT_TRUE(program.started());
    // Playback starts only once the program has its record stream open, so the start tone is heard
    // from its beginning.
    ASSERT_TRUE(wait_until(
        [&] {
            const auto streams = server.value()->record_streams();
            return streams && *streams == 1;
        },
        30s))
        << read_text(home.output());

    testsig::SignalParams params;
    params.sample_rate = audio::test_support::PulseServer::kSinkRate;
    params.lines_per_minute = 240;
    params.amplitude = 0.5;
    // Both transmissions share params, so only the IOC and the chart differ, and they are played
    // with no gap between them.
    const auto transmission = [&](int ioc, const testsig::GreyImage& image) {
        return testsig::TransmissionBuilder(params)
            .add_silence(1.0)
            .add_start_tone(ioc, 3.0)
            .add_phasing(32)
            .add_image(image)
            .add_stop_tone(3.0)
            .add_silence(1.0)
            .render();
    };
    const auto first = transmission(288, testsig::map_chart(905, 40, 3));
    const auto second = transmission(576, testsig::test_chart(1810, 40));
    std::vector<float> samples = first.samples;
    samples.insert(samples.end(), second.samples.begin(), second.samples.end());
    auto playback = server.value()->play(samples, params.sample_rate);
    ASSERT_TRUE(playback) << playback.error();

    ASSERT_TRUE(wait_until([&] { return home.charts().size() >= 2; }, 150s))
        << read_text(home.output());
    std::this_thread::sleep_for(200ms);
    const auto charts = charts_in_order(home);
    ASSERT_EQ(charts.size(), 2u);
    {
        // SCOPED_TRACE labels any failure inside a check with the transmission it concerns.
        SCOPED_TRACE("the first transmission");
        check_saved_chart(charts[0], first, "IOC288-240LPM\\.png");
    }
    SCOPED_TRACE("the second transmission");
    check_saved_chart(charts[1], second, "IOC576-240LPM\\.png");
    program.stop();
}

// A short live transmission at 240 lines per minute at IOC 288.
testsig::Rendered live_transmission(std::uint32_t seed) {
    testsig::SignalParams params;
    params.sample_rate = audio::test_support::PulseServer::kSinkRate;
    params.lines_per_minute = 240;
    params.amplitude = 0.5;
    // Only the map_chart seed differs between callers; the timing is the same as in the live test
    // above.
    return testsig::TransmissionBuilder(params)
        .add_silence(1.0)
        .add_start_tone(288, 3.0)
        .add_phasing(32)
        .add_image(testsig::map_chart(905, 40, seed))
        .add_stop_tone(3.0)
        .add_silence(1.0)
        .render();
}

// The program captures from `server`: the server serves one record stream.
bool capturing_from(const audio::test_support::PulseServer& server) {
    // An empty result, when the server could not be asked, counts as not capturing, as does any
    // count other than one.
    const auto streams = server.record_streams();
    return streams && *streams == 1;
}

// A restart of the sound server drops every client. The program notices the lost stream, connects
// again and goes on capturing from the new server on its own.
TEST_F(ProgramTest, LiveReceptionGoesOnAfterTheSoundServerRestarted) {
    auto started = audio::test_support::PulseServer::start();
    if (!started) GTEST_SKIP() << "no private PulseAudio server: " << started.error();
    auto& server = *started.value();
    ProgramHome home;
    Child program({WEFAX_PROGRAM}, home.environment(sound_server(server.address())), home.output());
    ASSERT_TRUE(program.started());
    const auto capturing = [&] { return capturing_from(server); };
    ASSERT_TRUE(wait_until(capturing, 30s)) << read_text(home.output());

    const auto interrupted = live_transmission(5);
    {
        auto playback = server.play(interrupted.samples, interrupted.sample_rate);
        ASSERT_TRUE(playback) << playback.error();
        // After 1 s of silence and the 3 s tone, the 32 phasing lines at 240 a minute (4 a second)
        // take 8 s, from 4 s to 12 s, so 6 s falls among them.
        std::this_thread::sleep_for(6s);  // into the phasing lines
        // Held while the server restarts, the program finds the new one already answering when
        // it notices, as with a socket-activated server that restarts at once.
        ASSERT_EQ(::kill(program.pid(), SIGSTOP), 0);
        server.kill();
        auto restarted = server.restart();
        ::kill(program.pid(), SIGCONT);
        // The check comes after SIGCONT, so a failed restart never leaves the program stopped.
        ASSERT_TRUE(restarted) << restarted.error();
    }
    // The second playback starts only once a record stream is open again, so it is received from
    // its start tone.
    ASSERT_TRUE(wait_until(capturing, 30s)) << read_text(home.output());

    const auto sent = live_transmission(9);
    auto playback = server.play(sent.samples, sent.sample_rate);
    ASSERT_TRUE(playback) << playback.error();
    ASSERT_TRUE(wait_until([&] { return !home.charts().empty(); }, 90s))
        << read_text(home.output());
    std::this_thread::sleep_for(200ms);
    const auto charts = home.charts();
    ASSERT_EQ(charts.size(), 1u) << "the interrupted reception is not saved";
    check_saved_chart(charts.front(), sent, "IOC288-240LPM\\.png");
    EXPECT_EQ(program.wait_for(0ms), std::nullopt) << "the program keeps running";
}

// The sound server is away for several seconds, as after an update or a crash: the program keeps
// trying and captures again once the server is back, with nobody touching the window.
TEST_F(ProgramTest, CaptureComesBackAfterTheSoundServerWasAwayForSeconds) {
    auto started = audio::test_support::PulseServer::start();
    if (!started) GTEST_SKIP() << "no private PulseAudio server: " << started.error();
    auto& server = *started.value();
    ProgramHome home;
    Child program({WEFAX_PROGRAM}, home.environment(sound_server(server.address())), home.output());
    ASSERT_TRUE(program.started());
    const auto capturing = [&] { return capturing_from(server); };
    ASSERT_TRUE(wait_until(capturing, 30s)) << read_text(home.output());

    // The server stays away for five seconds; the program must capture again within a minute of
    // the restart, with nothing prompting it.
    server.kill();
    std::this_thread::sleep_for(5s);
    auto restarted = server.restart();
    ASSERT_TRUE(restarted) << restarted.error();
    ASSERT_TRUE(wait_until(capturing, 60s)) << read_text(home.output());

    const auto sent = live_transmission(4);
    auto playback = server.play(sent.samples, sent.sample_rate);
    ASSERT_TRUE(playback) << playback.error();
    ASSERT_TRUE(wait_until([&] { return !home.charts().empty(); }, 90s))
        << read_text(home.output());
    std::this_thread::sleep_for(200ms);
    const auto charts = home.charts();
    ASSERT_EQ(charts.size(), 1u);
    check_saved_chart(charts.front(), sent, "IOC288-240LPM\\.png");
    const std::string log = read_text(home.log());
    // The log must show both the fault and the recovery, not only a saved chart.
    EXPECT_NE(log.find("capture fault on "), std::string::npos) << log;
    EXPECT_NE(log.find("capture running again on "), std::string::npos) << log;
}

// No sound server runs when the program starts: it uses one as soon as one answers.
TEST_F(ProgramTest, ASoundServerStartedAfterTheProgramIsUsed) {
    auto started = audio::test_support::PulseServer::start();
    if (!started) GTEST_SKIP() << "no private PulseAudio server: " << started.error();
    auto& server = *started.value();
    // The program is given the address of a server that has already been killed, so nothing
    // answers there when it starts.
    server.kill();
    ProgramHome home;
    Child program({WEFAX_PROGRAM}, home.environment(sound_server(server.address())), home.output());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(
        wait_until([&] { return read_text(home.log()).find('\n') != std::string::npos; }, 30s));
    // Waiting for the first log line and then three more seconds means the program is running
    // without a device before the server comes up.
    std::this_thread::sleep_for(3s);
    auto restarted = server.restart();
    ASSERT_TRUE(restarted) << restarted.error();
    ASSERT_TRUE(wait_until([&] { return capturing_from(server); }, 60s))
        << read_text(home.output());
    // This log line shows that the server was picked up after the program had started.
    EXPECT_NE(read_text(home.log()).find("a sound server answers now"), std::string::npos)
        << read_text(home.log());
}

// A recording named on the command line replaces live capture only while it is decoded: then
// the program listens again and receives the next live transmission.
TEST_F(ProgramTest, ListeningGoesOnAfterARecording) {
    auto started = audio::test_support::PulseServer::start();
    if (!started) GTEST_SKIP() << "no private PulseAudio server: " << started.error();
    auto& server = *started.value();
    ProgramHome home;
    testsig::SignalParams params;
    params.sample_rate = 11025;
    params.lines_per_minute = 120;
    const auto recorded =
        testsig::standard_transmission(params, 576, testsig::test_chart(1810, 30), 3.0, 8.0, 3.0);
    const fs::path wav = home.home() / "recorded.wav";
    testsig::write_file(wav, testsig::encode_wav(recorded.samples, {.sample_rate = 11025}));
    Child program({WEFAX_PROGRAM, wav.string()}, home.environment(sound_server(server.address())),
                  home.output());
    ASSERT_TRUE(program.started());
    // The recorded chart is saved first, and then the program must open a record stream on the
    // live server.
    ASSERT_TRUE(wait_until([&] { return !home.charts().empty(); }, 120s))
        << read_text(home.output());
    ASSERT_TRUE(wait_until([&] { return capturing_from(server); }, 60s))
        << "live capture did not resume\n"
        << read_text(home.output());

    const auto sent = live_transmission(6);
    auto playback = server.play(sent.samples, sent.sample_rate);
    ASSERT_TRUE(playback) << playback.error();
    ASSERT_TRUE(wait_until([&] { return home.charts().size() >= 2; }, 90s))
        << read_text(home.output());
    std::this_thread::sleep_for(200ms);
    const auto charts = charts_in_order(home);
    ASSERT_EQ(charts.size(), 2u);
    // Write-time order puts the recorded chart first and the live one second.
    check_saved_chart(charts[0], recorded, "IOC576-120LPM\\.png");
    check_saved_chart(charts[1], sent, "IOC288-240LPM\\.png");
    const std::string log = read_text(home.log());
    // The return to live capture must also be written to the log.
    EXPECT_NE(log.find("live capture resumed on "), std::string::npos) << log;
}

}  // namespace
