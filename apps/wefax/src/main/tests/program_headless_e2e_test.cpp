// The real program as a service, with no X server: live reception from a private PulseAudio
// server, every chart saved, the chart in progress saved on SIGTERM, and the lock of its device.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "audio/test_support/pulse_server.hpp"
#include "main/startup.hpp"
#include "main/tests/program_harness.hpp"
#include "testsig/testsig.hpp"

namespace {

using namespace app::e2e;

TEST(HeadlessProgramTest, ListensUntilSigtermAndSavesEveryChartWithTheOneInProgress) {
    auto server = audio::test_support::PulseServer::start();
    if (!server) GTEST_SKIP() << "no private PulseAudio server: " << server.error();
    ProgramHome home;
    const auto env = home.environment_without_display(sound_server(server.value()->address()));
    Child program({WEFAX_PROGRAM, "--headless"}, env, home.output());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(wait_until(
        [&] {
            const auto streams = server.value()->record_streams();
            return streams && *streams == 1;
        },
        30s))
        << read_text(home.output());

    // A second service on the same device is turned away; one on another device runs beside it.
    const fs::path refused_output = home.home() / "refused.txt";
    Child refused({WEFAX_PROGRAM, "--headless"}, env, refused_output);
    EXPECT_EQ(refused.wait_for(20s), std::optional<int>(1));
    EXPECT_EQ(read_text(refused_output),
              "velmaris-wefax: another velmaris-wefax --headless already listens on the default "
              "device (" +
                  (home.home() / "run" / "velmaris-wefax-headless-default.lock").string() +
                  " is locked)\n");
    Child beside({WEFAX_PROGRAM, "--headless", "--device", "Another card"}, env,
                 home.home() / "beside.txt");
    // That card is not there: the service waits for it, as the window does.
    EXPECT_TRUE(wait_until(
        [&] {
            return read_text(home.home() / "beside.txt")
                       .find("capture device Another card is not listed; trying again every") !=
                   std::string::npos;
        },
        20s))
        << read_text(home.home() / "beside.txt");
    EXPECT_EQ(beside.wait_for(0ms), std::nullopt) << "it keeps running";
    beside.stop();

    testsig::SignalParams params;
    params.sample_rate = audio::test_support::PulseServer::kSinkRate;
    params.lines_per_minute = 240;
    params.amplitude = 0.5;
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
    // Two minutes of chart: the signal comes well inside it, whatever the machine's load.
    const auto third = transmission(288, testsig::map_chart(905, 480, 5));
    std::vector<float> samples = first.samples;
    samples.insert(samples.end(), second.samples.begin(), second.samples.end());
    samples.insert(samples.end(), third.samples.begin(), third.samples.end());
    auto playback = server.value()->play(samples, params.sample_rate);
    ASSERT_TRUE(playback) << playback.error();

    ASSERT_TRUE(wait_until([&] { return home.charts().size() >= 2; }, 150s))
        << read_text(home.output());
    // The third transmission's start tone and phasing take 13 s; its chart then takes 120 s.
    std::this_thread::sleep_for(45s);
    ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
    EXPECT_EQ(program.wait_for(20s), std::optional<int>(0)) << read_text(home.output());

    const auto charts = charts_in_order(home);
    ASSERT_EQ(charts.size(), 3u) << read_text(home.output());
    {
        SCOPED_TRACE("the first transmission");
        check_saved_chart(charts[0], first, "IOC288-240LPM\\.png");
    }
    {
        SCOPED_TRACE("the second transmission");
        check_saved_chart(charts[1], second, "IOC576-240LPM\\.png");
    }
    EXPECT_TRUE(std::regex_match(charts[2].filename().string(),
                                 std::regex(R"(\d{8}-\d{6}-IOC288-240LPM-partial\.png)")))
        << charts[2];
    const auto partial = app::testing::read_png(charts[2]);
    ASSERT_TRUE(partial) << charts[2];
    EXPECT_EQ(partial->width, 905u);
    EXPECT_GT(partial->height, 40u) << "the rows received before the signal";
    EXPECT_LT(partial->height, 480u);

    const std::string log = read_text(home.log());
    EXPECT_NE(log.find(app::titled_version() + " starting on linux\n"), std::string::npos) << log;
    // As the window writes it: each reception started, each chart saved.
    std::size_t started = 0;
    for (std::size_t at = log.find("reception started"); at != std::string::npos;
         at = log.find("reception started", at + 1)) {
        ++started;
    }
    EXPECT_EQ(started, 3u) << log;
    for (const fs::path& chart : charts) {
        EXPECT_NE(log.find("saved chart " + chart.string()), std::string::npos) << chart << "\n"
                                                                                << log;
    }
}

}  // namespace
