// A live reception cut short while a chart comes in: the program asked to end, its window
// closed, a recording dropped on it. With automatic saving on (as by default) the chart drawn so
// far is saved under a partial name first.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "audio/test_support/pulse_server.hpp"
#include "main/tests/program_harness.hpp"
#include "main/tests/x_client.hpp"
#include "testsig/testsig.hpp"

namespace {

using namespace app::e2e;

enum class Cut { Signal, CloseWindow, DropRecording };

struct Interruption {
    const char* name;
    Cut cut;
    int signal = 0;
};

class ProgramInterruptTest : public ::testing::TestWithParam<Interruption> {
  protected:
    void SetUp() override {
        if (!x_server().ready()) GTEST_SKIP() << "Xvfb could not be started";
        client = XClient::open(x_server().display());
        ASSERT_NE(client, nullptr);
    }
    std::unique_ptr<XClient> client;
};

TEST_P(ProgramInterruptTest, TheChartInProgressIsSavedAsPartial) {
    const Interruption cut = GetParam();
    auto server = audio::test_support::PulseServer::start();
    if (!server) GTEST_SKIP() << "no private PulseAudio server: " << server.error();
    ProgramHome home;
    // A recording to drop: a short chart of another format.
    testsig::SignalParams file_params;
    file_params.sample_rate = 11025;
    file_params.lines_per_minute = 120;
    const auto recording = testsig::standard_transmission(
        file_params, 576, testsig::map_chart(1810, 40, 7), 3.0, 8.0, 3.0);
    const fs::path wav = home.home() / "dropped.wav";
    testsig::write_file(wav, testsig::encode_wav(recording.samples, {.sample_rate = 11025}));

    Child program({WEFAX_PROGRAM}, home.environment(sound_server(server.value()->address())),
                  home.output());
    ASSERT_TRUE(program.started());
    const std::optional<unsigned long> window = wait_for_program_window(*client, program);
    ASSERT_TRUE(window) << read_text(home.output());
    // Capture runs once the first frame has written the device into the settings.
    ASSERT_TRUE(wait_until(
        [&] { return read_text(home.config()).find("device") != std::string::npos; }, 30s))
        << read_text(home.output());

    testsig::SignalParams params;
    params.sample_rate = audio::test_support::PulseServer::kSinkRate;
    params.lines_per_minute = 240;
    params.amplitude = 0.5;
    // No stop tone: the chart is still coming in when the reception is cut.
    const auto sent = testsig::TransmissionBuilder(params)
                          .add_silence(1.0)
                          .add_start_tone(288, 3.0)
                          .add_phasing(20)
                          .add_image(testsig::map_chart(905, 240, 3))
                          .render();
    auto playback = server.value()->play(sent.samples, params.sample_rate);
    ASSERT_TRUE(playback) << playback.error();
    ASSERT_TRUE(wait_until(
        [&] { return client->title(*window).value_or("").find("RECEIVING") != std::string::npos; },
        90s))
        << read_text(home.output());
    // Some rows at four a second.
    std::this_thread::sleep_for(3s);

    switch (cut.cut) {
        case Cut::Signal:
            ::kill(program.pid(), cut.signal);
            break;
        case Cut::CloseWindow:
            client->close_window(*window);
            break;
        case Cut::DropRecording:
            ASSERT_TRUE(client->drop_file(*window, wav.string(), 60s)) << read_text(home.output());
            break;
    }
    if (cut.cut == Cut::DropRecording) {
        // The partial chart first, then the recording's own.
        ASSERT_TRUE(wait_until([&] { return home.charts().size() == 2; }, 60s))
            << read_text(home.output());
        EXPECT_EQ(program.wait_for(0ms), std::nullopt) << "the program keeps running";
    } else {
        // Closed by itself well within the grace after which a signal ends it regardless.
        EXPECT_EQ(program.wait_for(4s), 0) << read_text(home.output());
    }

    std::vector<fs::path> partial;
    for (const fs::path& chart : home.charts()) {
        if (chart.filename().string().find("-partial") != std::string::npos) {
            partial.push_back(chart);
        } else {
            check_saved_chart(chart, recording, "IOC576-120LPM\\.png");
        }
    }
    ASSERT_EQ(partial.size(), 1u) << read_text(home.output());
    EXPECT_TRUE(std::regex_match(partial[0].filename().string(),
                                 std::regex(R"(\d{8}-\d{6}-IOC288-240LPM-partial\.png)")))
        << partial[0];
    const auto image = app::testing::read_png(partial[0]);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 905u);
    ASSERT_GE(image->height, 1u);
    EXPECT_LT(image->height, sent.truth.height);
    const auto match =
        best_vertical_match(testsig::GreyView(image->pixels, image->width), sent.truth);
    EXPECT_GE(match.correlation, 0.9) << "rows " << match.rows;
}

// A recording named on the command line on a disk that never answers: the window comes all the
// same and answers, and a signal ends the program in its usual time, leaving the open behind.
TEST_F(ProgramInterruptTest, ARecordingThatNeverOpensHoldsUpNeitherTheWindowNorTheEnd) {
    ProgramHome home;
    const fs::path wav = fs::canonical(home.home()) / "hung.wav";
    testsig::write_file(wav,
                        testsig::encode_wav(std::vector<float>(8000, 0.0F), {.sample_rate = 8000}));
    Child program({WEFAX_PROGRAM, wav.string()},
                  home.environment(
                      {{"LD_PRELOAD", WEFAX_HUNG_READS}, {"WEFAX_TEST_HUNG_FILE", wav.string()}}),
                  home.output());
    ASSERT_TRUE(program.started());
    const std::optional<unsigned long> window = wait_for_program_window(*client, program);
    ASSERT_TRUE(window) << read_text(home.output());
    // Frames keep the window's place in the settings file: the window draws while the open
    // hangs.
    ASSERT_TRUE(wait_until(
        [&] { return read_text(home.config()).find("window_x") != std::string::npos; }, 30s))
        << read_text(home.output());
    ::kill(program.pid(), SIGTERM);
    EXPECT_EQ(program.wait_for(4s), 0) << read_text(home.output());
    EXPECT_EQ(read_text(home.log()).find("recording " + wav.string()), std::string::npos)
        << read_text(home.log());
}

INSTANTIATE_TEST_SUITE_P(Cuts, ProgramInterruptTest,
                         ::testing::Values(Interruption{"Sigterm", Cut::Signal, SIGTERM},
                                           Interruption{"WindowClosed", Cut::CloseWindow},
                                           Interruption{"RecordingDropped", Cut::DropRecording}),
                         [](const ::testing::TestParamInfo<Interruption>& info) {
                             return info.param.name;
                         });

}  // namespace
