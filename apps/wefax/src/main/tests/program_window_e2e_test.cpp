// The real program under a virtual X server, met by the desktop around it: a drag from a window
// that went away, a file dropped on the window, a file-size limit while a chart is saved.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "main/tests/program_harness.hpp"
#include "main/tests/x_client.hpp"
#include "testsig/measure.hpp"
#include "testsig/testsig.hpp"

namespace {

using namespace app::e2e;

// A short transmission at IOC 576 and 120 LPM, as a WAV file in the home.
testsig::Rendered write_transmission(const fs::path& wav) {
    testsig::SignalParams params;
    params.sample_rate = 11025;
    params.lines_per_minute = 120;
    auto sent = testsig::standard_transmission(params, 576, testsig::map_chart(1810, 100, 7), 3.0,
                                               8.0, 3.0);
    testsig::write_file(wav, testsig::encode_wav(sent.samples, {.sample_rate = 11025}));
    return sent;
}

std::vector<fs::path> entries(const fs::path& dir) {
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error)) found.push_back(entry.path());
    return found;
}

std::size_t count_lines_with(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class ProgramWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!x_server().ready()) GTEST_SKIP() << "Xvfb could not be started";
        client = XClient::open(x_server().display());
        ASSERT_NE(client, nullptr);
    }

    // The program's window once it is mapped, while the program runs.
    std::optional<unsigned long> wait_for_window(Child& program) {
        return wait_for_program_window(*client, program);
    }

    std::unique_ptr<XClient> client;
};

TEST_F(ProgramWindowTest, DragFromAWindowThatIsGoneIsSurvivedAndADroppedFileDecodes) {
    ProgramHome home;
    // Its name, shown in the status line, needs glyphs the window builds in once it is dropped.
    const fs::path wav = home.home() / "dropped 鰯雲.wav";
    const auto sent = write_transmission(wav);
    Child program({WEFAX_PROGRAM}, home.environment(), home.output());
    ASSERT_TRUE(program.started());
    const auto window = wait_for_window(program);
    ASSERT_TRUE(window) << read_text(home.output());

    for (int i = 0; i < 3; ++i) client->drag_from_missing_window(*window);
    // The program answers the drag's position, which fails; it is logged or the program ends.
    wait_until(
        [&] {
            return read_text(home.log()).find("X_SendEvent") != std::string::npos ||
                   program.wait_for(0ms);
        },
        60s);
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(program.wait_for(0ms), std::nullopt)
        << "the program ended: " << read_text(home.output());
    // Each kind of error is logged once, however often it comes.
    const std::string log = read_text(home.log());
    EXPECT_EQ(count_lines_with(log, "X protocol error ignored: BadWindow"), 2u) << log;
    EXPECT_EQ(count_lines_with(log, "X_SendEvent"), 1u) << log;

    ASSERT_TRUE(client->drop_file(*window, wav.string(), 60s)) << read_text(home.output());
    ASSERT_TRUE(wait_until([&] { return !home.charts().empty(); }, 120s))
        << read_text(home.output());
    std::this_thread::sleep_for(200ms);
    const auto charts = home.charts();
    ASSERT_EQ(charts.size(), 1u);
    check_saved_chart(charts.front(), sent, "IOC576-120LPM\\.png");
    EXPECT_EQ(program.wait_for(0ms), std::nullopt) << "the program keeps running";
}

TEST_F(ProgramWindowTest, FileSizeLimitFailsTheSaveAndLeavesNothingBehind) {
    ProgramHome home;
    const fs::path wav = home.home() / "transmission.wav";
    write_transmission(wav);
    // The chart's PNG file is larger than the limit; the log and settings files are not.
    Child program({"prlimit", "--fsize=4000", WEFAX_PROGRAM, wav.string()}, home.environment(),
                  home.output());
    ASSERT_TRUE(program.started());
    const auto window = wait_for_window(program);
    ASSERT_TRUE(window) << read_text(home.output());

    // The frame that takes the completed chart saves it and then shows the state in the title.
    const bool complete = wait_until(
        [&] {
            const auto title = client->title(*window);
            return (title && title->ends_with("COMPLETE")) || program.wait_for(0ms);
        },
        120s);
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(program.wait_for(0ms), std::nullopt)
        << "the program ended with " << program.wait_for(0ms).value_or(-1) << ": "
        << read_text(home.output());
    ASSERT_TRUE(complete) << client->title(*window).value_or("no title");
    EXPECT_EQ(entries(home.received()), std::vector<fs::path>{})
        << "neither a chart nor its temporary file";
}

// The chart panel as the rows of exact black in the window's rightmost column: the menu bar and
// the toolbar are grey, and the panel is black where no line has reached yet.
std::pair<std::uint32_t, std::uint32_t> panel_rows(const XClient::Picture& picture) {
    std::uint32_t best_top = 0;
    std::uint32_t best_height = 0;
    const std::uint32_t x = picture.width - 2;
    for (std::uint32_t y = 0; y < picture.height;) {
        std::uint32_t end = y;
        while (end < picture.height && picture.grey[std::size_t{end} * picture.width + x] == 0) {
            ++end;
        }
        if (end - y > best_height) {
            best_top = y;
            best_height = end - y;
        }
        y = end + 1;
    }
    return {best_top, best_height};
}

TEST_F(ProgramWindowTest, TheStripShowsTheSavedRowsAreaAveragedToThePanelsSize) {
    ProgramHome home;
    const fs::path wav = home.home() / "long.wav";
    testsig::SignalParams params;
    params.sample_rate = 11025;
    params.lines_per_minute = 240;
    const auto sent = testsig::standard_transmission(params, 576, testsig::map_chart(1810, 900, 3),
                                                     3.0, 8.0, 3.0);
    testsig::write_file(wav, testsig::encode_wav(sent.samples, {.sample_rate = 11025}));
    Child program({WEFAX_PROGRAM, wav.string()}, home.environment(), home.output());
    ASSERT_TRUE(program.started());
    const auto window = wait_for_window(program);
    ASSERT_TRUE(window) << read_text(home.output());
    ASSERT_TRUE(wait_until([&] { return !home.charts().empty() || program.wait_for(0ms); }, 120s))
        << read_text(home.output());
    // The frame that saved the chart drew all of it; the saved chart stays shown.
    std::this_thread::sleep_for(1s);
    const auto charts = home.charts();
    ASSERT_EQ(charts.size(), 1u);
    const auto saved = app::testing::read_png(charts.front());
    ASSERT_TRUE(saved.has_value());
    const auto picture = client->capture(*window);
    ASSERT_TRUE(picture.has_value());

    const auto [top, height] = panel_rows(*picture);
    ASSERT_GT(height, picture->height / 2) << "top " << top;
    const testsig::GreyImage expected = testsig::area_averaged_strip(
        testsig::GreyView(saved->pixels, saved->width), picture->width, height);
    ASSERT_GT(expected.width, 100u);
    ASSERT_LT(expected.width, picture->width) << "the test needs the panel's black beside it";
    testsig::GreyImage shown(expected.width, height, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < expected.width; ++x) {
            shown.at(x, y) = picture->grey[std::size_t{top + y} * picture->width + x];
        }
    }
    EXPECT_LE(testsig::largest_difference(shown, expected), 1);
    // Nothing painted beside the newest line.
    EXPECT_EQ(picture->grey[std::size_t{top + height / 2} * picture->width + expected.width + 1],
              0);
}

std::size_t differing_pixels(const XClient::Picture& a, const XClient::Picture& b) {
    if (a.width != b.width || a.height != b.height) return a.grey.size() + b.grey.size();
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.grey.size(); ++i) count += a.grey[i] != b.grey[i] ? 1 : 0;
    return count;
}

// A chart of 3000 lines at 240 LPM: dropped on a window 400 x 780 it overflows the strip's
// panel and scrolls it.
void write_long_chart(const fs::path& wav) {
    testsig::SignalParams params;
    params.sample_rate = 11025;
    params.lines_per_minute = 240;
    const auto sent = testsig::standard_transmission(params, 576, testsig::map_chart(1810, 3000, 3),
                                                     3.0, 8.0, 3.0);
    testsig::write_file(wav, testsig::encode_wav(sent.samples, {.sample_rate = 11025}));
}

class ScrollingStripTest : public ProgramWindowTest {
  protected:
    // The program's window made narrow and tall, once the program has fitted it to the screen
    // (which it does when its first frame is shown).
    std::optional<unsigned long> narrow_window(Child& program) {
        const auto window = wait_for_window(program);
        if (!window) return std::nullopt;
        const bool shown = wait_until(
            [&] {
                const auto picture = client->capture(*window);
                return picture && std::count(picture->grey.begin(), picture->grey.end(), 0) !=
                                      static_cast<std::ptrdiff_t>(picture->grey.size());
            },
            60s);
        if (!shown || !client->resize(*window, 400, 780)) return std::nullopt;
        return window;
    }

    // The window's picture once it has not changed for longer than the program's slowest
    // repaint (1 s).
    std::optional<XClient::Picture> settled_picture(unsigned long window) {
        std::optional<XClient::Picture> last;
        auto since = std::chrono::steady_clock::now();
        const bool settled = wait_until(
            [&] {
                auto now = client->capture(window);
                if (!now || !last || differing_pixels(*now, *last) != 0) {
                    since = std::chrono::steady_clock::now();
                }
                last = std::move(now);
                return std::chrono::steady_clock::now() - since > 2s;
            },
            60s);
        return settled ? last : std::nullopt;
    }
};

// Frames draw only what changed, and a strip that scrolls is moved on the window; the picture
// they leave must be the one a whole frame draws. A window passing over makes the program draw
// the window whole, which must change nothing, and must be drawn at all: the white it leaves
// would stay.
TEST_F(ScrollingStripTest, WhatChangedFramesLeaveIsWhatAWholeFrameDrawsAndUncoveredPartsRepaint) {
    ProgramHome home;
    const fs::path wav = home.home() / "long.wav";
    write_long_chart(wav);
    // Read at about 400 lines a second (16.5 MB in 8 s) whatever the machine's load, so that
    // frames come while the strip overflows instead of after the whole chart arrived at once.
    Child program({WEFAX_PROGRAM},
                  home.environment({{"VELMARIS_WEFAX_FRAME_STATS", "1"},
                                    {"LD_PRELOAD", WEFAX_SLOW_READS},
                                    {"WEFAX_TEST_SLOW_FILE", fs::canonical(wav).string()},
                                    {"WEFAX_TEST_SLOW_BYTES_PER_S", "2000000"}}),
                  home.output());
    ASSERT_TRUE(program.started());
    const auto window = narrow_window(program);
    ASSERT_TRUE(window) << read_text(home.output());
    ASSERT_TRUE(client->drop_file(*window, wav.string(), 60s)) << read_text(home.output());
    ASSERT_TRUE(wait_until([&] { return !home.charts().empty() || program.wait_for(0ms); }, 120s))
        << read_text(home.output());
    const auto before = settled_picture(*window);
    ASSERT_TRUE(before);

    client->pass_window_over(*window);
    std::optional<XClient::Picture> after;
    wait_until(
        [&] {
            after = client->capture(*window);
            return after && differing_pixels(*after, *before) == 0;
        },
        30s);
    ASSERT_TRUE(after);
    EXPECT_EQ(differing_pixels(*after, *before), 0u);
    // The comparison saw the chart and the panels, not an empty window, and the strip moved.
    EXPECT_GT(std::count(before->grey.begin(), before->grey.end(), 255), 1000);
    EXPECT_EQ(before->width, 400u);
    EXPECT_TRUE(std::regex_search(read_text(home.output()), std::regex(" moved [1-9]")))
        << "no frame moved the strip";
}

}  // namespace
