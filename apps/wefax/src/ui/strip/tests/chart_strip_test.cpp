/*
 * Exercises the chart strip end to end: row updates go through append_strip_rows, a HeadlessGui
 * frame runs show_chart_strip in a borderless window of the panel's size, and a
 * RecordingTextureFactory records every texture, its texels and its writes. shown_in_panel
 * rebuilds what the window shows from the frame's copy commands and the texture's texels, and the
 * tests compare that with a double-precision area average of the chart's full-resolution lines,
 * allowing one grey level. Other tests count the texture writes each new line causes, check that a
 * restart or a new panel size redraws the panel, and check how the empty and filled views paint.
 */
#include "ui/strip/chart_strip.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "platform/headless.hpp"
#include "testsig/measure.hpp"

namespace app {
namespace {

using Write = RecordingTexture::Write;

// Line i, pixel p has the grey value (i * 7 + p) % 256.
RowUpdate lines(std::uint64_t first, std::uint64_t count, std::uint64_t width,
                bool restart = false) {
    RowUpdate update;
    update.width = width;
    update.first_row = first;
    update.restart = restart;
    update.pixels.resize(count * width);
    for (std::uint64_t i = 0; i < count; ++i) {
        for (std::uint64_t p = 0; p < width; ++p) {
            update.pixels[i * width + p] = static_cast<std::uint8_t>(((first + i) * 7 + p) % 256);
        }
    }
    return update;
}

// The strip draws its textures from the recording factory, so texture() can cast to
// RecordingTexture; it may only be called once a frame has shown a non-empty strip, since the
// texture is absent before that and after every clear.
struct StripFixture : testing::Test {
    RecordingTextureFactory textures;
    ChartStrip strip{&textures};

    RecordingTexture& texture() { return dynamic_cast<RecordingTexture&>(*strip.texture); }
};

TEST_F(StripFixture, UpdatesThatDoNotContinueAreDroppedWithALogLine) {
    append_strip_rows(strip, lines(0, 3, 1810));
    const std::vector<std::uint8_t> before = strip.pixels;
    testing::internal::CaptureStderr();
    append_strip_rows(strip, lines(5, 2, 1810));
    RowUpdate empty;
    append_strip_rows(strip, empty);  // width 0
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
    EXPECT_THAT(err,
                testing::HasSubstr("dropped a run of columns that did not continue the strip"));
    EXPECT_EQ(strip.line_count, 3U);
    EXPECT_EQ(strip.pixels, before);

    append_strip_rows(strip, lines(3, 2, 1810));
    EXPECT_EQ(strip.line_count, 5U);
    EXPECT_EQ(strip.pixels.size(), 5U * 1810U);
}

TEST_F(StripFixture, TrailingBytesOfAPartLineAreNotKept) {
    RowUpdate update = lines(0, 2, 905);
    update.pixels.resize(update.pixels.size() + 5, 255);
    append_strip_rows(strip, update);
    append_strip_rows(strip, lines(2, 1, 905));
    EXPECT_EQ(strip.line_count, 3U);
    ASSERT_EQ(strip.pixels.size(), 3U * 905U);  // line 2 starts where it should
    EXPECT_EQ(strip.pixels[2 * 905], (2 * 7) % 256);
}

// Nine updates of 1000 lines each continue one another, and the result must match a single
// 9000-line build byte for byte.
TEST_F(StripFixture, EveryLineStaysInMemoryAtFullResolution) {
    for (std::uint64_t first = 0; first < 9000; first += 1000) {
        append_strip_rows(strip, lines(first, 1000, 8));
    }
    EXPECT_EQ(strip.line_count, 9000U);
    EXPECT_EQ(strip.pixels, lines(0, 9000, 8).pixels);
}

TEST_F(StripFixture, AnotherLineWidthClearsTheStrip) {
    append_strip_rows(strip, lines(0, 3, 1810));
    append_strip_rows(strip, lines(0, 2, 905));
    EXPECT_EQ(strip.line_width, 905U);
    EXPECT_EQ(strip.line_count, 2U);
    EXPECT_EQ(strip.pixels, lines(0, 2, 905).pixels);

    testing::internal::CaptureStderr();
    append_strip_rows(strip, lines(7, 2, 1810));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(strip.line_width, 1810U);  // the clear stays done
    EXPECT_EQ(strip.line_count, 0U);
    EXPECT_FALSE(strip.texture);
}

// Runs one frame with the strip filling a borderless window of `size`; `check` sees the frame.
template <typename Check>
void show_in_panel(HeadlessGui& gui, ChartStrip& strip, ImVec2 size, Check check) {
    const shell::Localizer localizer = shell::build_localizer(shell::Language::En);
    gui.run_frame([&](Frame& frame) {
        ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
        ImGui::SetNextWindowSize(size);
        // Zero padding makes the content region exactly `size`, and lowering ImGui's default
        // minimum window size lets panels as narrow as 5 pixels through.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0F, 0.0F));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1.0F, 1.0F));
        ImGui::Begin("strip", nullptr, ImGuiWindowFlags_NoDecoration);
        show_chart_strip(localizer, strip, frame);
        check(frame);
        ImGui::End();
        ImGui::PopStyleVar(2);
    });
}

// What the panel shows, rebuilt from the frame's copies to the window and the texture's texels:
// grey values, row after row from the top, one column per window pixel from the panel's left.
struct Shown : testsig::GreyImage {
    std::size_t copies = 0;
};

Shown shown_in_panel(HeadlessGui& gui, ChartStrip& strip, ImVec2 size) {
    Shown shown;
    show_in_panel(gui, strip, size, [&](const Frame& frame) {
        const auto& copies = frame.commands().copies;
        shown.copies = copies.size();
        // No copies (an empty strip) leaves `shown` at 0 by 0.
        if (copies.empty()) return;
        const auto& texture = dynamic_cast<const RecordingTexture&>(*copies.front().texture);
        shown.height = copies.front().height;
        // Assumes the last copy is the rightmost, so its right edge is the panel's shown width.
        shown.width = static_cast<std::size_t>(copies.back().to_x) + copies.back().width;
        shown.pixels.assign(shown.width * shown.height, 0);
        for (const TextureCopy& copy : copies) {
            EXPECT_EQ(copy.texture, &texture);
            // Every copy must span the texture's full height and land at the panel's top.
            EXPECT_EQ(copy.to_y, 0);
            EXPECT_EQ(copy.y, 0U);
            EXPECT_EQ(copy.height, texture.height());
            for (std::uint32_t x = 0; x < copy.width; ++x) {
                for (std::uint32_t y = 0; y < copy.height; ++y) {
                    shown.at(static_cast<std::size_t>(copy.to_x) + x, y) =
                        static_cast<std::uint8_t>(texture.texel(copy.x + x, copy.y + y) >> 24U);
                }
            }
        }
    });
    return shown;
}

// The chart's lines as a panel of that size shows them, area averaged in doubles.
testsig::GreyImage area_averaged(const std::vector<std::uint8_t>& pixels, std::uint64_t width,
                                 std::uint32_t panel_width, std::uint32_t height) {
    return testsig::area_averaged_strip(testsig::GreyView(pixels, width), panel_width, height);
}

// A chart with detail at every scale: a ramp along the line, stripes across lines and noise.
RowUpdate chart(std::uint64_t count, std::uint64_t width, std::uint64_t seed = 1) {
    RowUpdate update;
    update.width = width;
    update.pixels.resize(count * width);
    std::uint64_t state = seed;
    for (std::uint64_t i = 0; i < count; ++i) {
        for (std::uint64_t p = 0; p < width; ++p) {
            // A 64-bit linear congruential step; the top six bits become noise from 0 to 63.
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            const std::uint64_t noise = (state >> 58U);
            const std::uint64_t value = (p * 160 / width) + ((i / 3) % 2) * 40 + noise;
            update.pixels[i * width + p] =
                static_cast<std::uint8_t>(std::min<std::uint64_t>(value, 255));
        }
    }
    return update;
}

struct ScaleCase {
    const char* name;
    std::uint64_t lines, width;
    float panel_width, panel_height;
    // The number of copy rectangles the window should show: 1 while the columns fit the panel, 2
    // once the ring wraps.
    std::size_t copies;
};

TEST_F(StripFixture, PanelShowsTheAreaAverageOfTheChartAtItsOwnSize) {
    // Columns are ceil(lines * height / width): 500 * 300 / 1810 gives 83 and 40 * 1200 / 905
    // gives 54, both narrower than their panels; 5000 * 300 / 1810 gives 829 and 9050 * 8 / 8
    // gives 9050, both wider, so those two wrap.
    constexpr ScaleCase CASES[] = {
        {"shorter than the panel", 500, 1810, 600, 300, 1},
        {"longer than the panel: the ring wraps", 5000, 1810, 600, 300, 2},
        {"lines wider than a pixel", 40, 905, 300, 1200, 1},
        {"one line per pixel, wrapped", 9050, 8, 100, 8, 2},
    };
    for (const ScaleCase& c : CASES) {
        SCOPED_TRACE(c.name);
        RecordingTextureFactory factory;
        ChartStrip shown_strip{&factory};
        // The window is 10 pixels larger than the panel each way, so the panel fits inside it.
        HeadlessGui gui(ImVec2(c.panel_width + 10, c.panel_height + 10));
        const RowUpdate rows = chart(c.lines, c.width);
        append_strip_rows(shown_strip, rows);
        const Shown shown = shown_in_panel(gui, shown_strip, ImVec2(c.panel_width, c.panel_height));
        ASSERT_TRUE(shown_strip.texture);
        const auto& texture = dynamic_cast<const RecordingTexture&>(*shown_strip.texture);
        EXPECT_EQ(texture.label(), "wefax-strip");
        EXPECT_EQ(texture.width(), static_cast<std::uint32_t>(c.panel_width));
        EXPECT_EQ(texture.height(), static_cast<std::uint32_t>(c.panel_height));
        // Nearest filtering in both directions keeps texels one to one with window pixels.
        EXPECT_EQ(texture.options().magnification, TextureFilter::Nearest);
        EXPECT_EQ(texture.options().minification, TextureFilter::Nearest);
        EXPECT_EQ(shown.copies, c.copies);
        EXPECT_LE(testsig::largest_difference(
                      shown,
                      area_averaged(rows.pixels, c.width, static_cast<std::uint32_t>(c.panel_width),
                                    static_cast<std::uint32_t>(c.panel_height))),
                  1);
    }
}

TEST_F(StripFixture, ANewLineDrawsOnlyTheColumnsItTouchesIntoOneTexture) {
    HeadlessGui gui(ImVec2(700.0F, 400.0F));
    const RowUpdate rows = chart(3000, 1810);
    const auto part = [&](std::uint64_t first, std::uint64_t count) {
        RowUpdate update;
        update.width = 1810;
        update.first_row = first;
        update.pixels.assign(
            rows.pixels.begin() + static_cast<std::ptrdiff_t>(first * 1810),
            rows.pixels.begin() + static_cast<std::ptrdiff_t>((first + count) * 1810));
        return update;
    };
    append_strip_rows(strip, part(0, 2000));
    shown_in_panel(gui, strip, ImVec2(600.0F, 300.0F));
    // Line by line past the panel's width (2000 lines cover 332 columns, 3000 cover 498 + 100).
    for (std::uint64_t line = 2000; line < 3000; ++line) {
        // Writes are forgotten before each line so that only that line's writes are counted.
        texture().forget_writes();
        append_strip_rows(strip, part(line, 1));
        shown_in_panel(gui, strip, ImVec2(600.0F, 300.0F));
        std::uint32_t written = 0;
        for (const Write& w : texture().writes()) {
            EXPECT_EQ(w.y, 0U);
            EXPECT_EQ(w.h, 300U);
            written += w.w;
        }
        ASSERT_GE(written, 1U) << line;
        ASSERT_LE(written, 2U) << line;
    }
    // Every frame at the same panel size reuses the one texture.
    EXPECT_EQ(textures.created(), 1);
    const Shown shown = shown_in_panel(gui, strip, ImVec2(600.0F, 300.0F));
    EXPECT_LE(testsig::largest_difference(shown, area_averaged(rows.pixels, 1810, 600, 300)), 1);
    // Nothing new, nothing written.
    texture().forget_writes();
    shown_in_panel(gui, strip, ImVec2(600.0F, 300.0F));
    EXPECT_TRUE(texture().writes().empty());
}

TEST_F(StripFixture, ColumnsAcrossTheRingEndTakeTwoWrites) {
    HeadlessGui gui(ImVec2(200.0F, 100.0F));
    // Lines of width 8 at panel height 8 give one column per line, so 99 lines fill columns 0 to
    // 98 of a 100-column ring.
    append_strip_rows(strip, lines(0, 99, 8));
    shown_in_panel(gui, strip, ImVec2(100.0F, 8.0F));
    texture().forget_writes();
    append_strip_rows(strip, lines(99, 3, 8));
    shown_in_panel(gui, strip, ImVec2(100.0F, 8.0F));
    EXPECT_THAT(texture().writes(), testing::ElementsAre(Write{99, 0, 1, 8}, Write{0, 0, 2, 8}));
}

// A phase nudge makes the session send the whole chart again, each line shifted.
TEST_F(StripFixture, ARestartRedrawsThePanelFromTheNewRowsInTheSameTexture) {
    HeadlessGui gui(ImVec2(700.0F, 400.0F));
    const RowUpdate rows = chart(2000, 1810);
    append_strip_rows(strip, rows);
    shown_in_panel(gui, strip, ImVec2(600.0F, 300.0F));
    RowUpdate shifted = rows;
    shifted.restart = true;
    for (std::uint64_t i = 0; i < 2000; ++i) {
        const auto line = shifted.pixels.begin() + static_cast<std::ptrdiff_t>(i * 1810);
        // Each line is rotated left by 400 pixels, so every column of the panel changes.
        std::rotate(line, line + 400, line + 1810);
    }
    append_strip_rows(strip, shifted);
    const Shown shown = shown_in_panel(gui, strip, ImVec2(600.0F, 300.0F));
    EXPECT_EQ(textures.created(), 1);
    EXPECT_EQ(strip.pixels, shifted.pixels);
    EXPECT_LE(testsig::largest_difference(shown, area_averaged(shifted.pixels, 1810, 600, 300)), 1);
    // A difference above 20 from the old chart shows the texture was redrawn rather than kept.
    EXPECT_GT(testsig::largest_difference(shown, area_averaged(rows.pixels, 1810, 600, 300)), 20)
        << "the chart moved";
}

TEST_F(StripFixture, ANewPanelSizeIsDrawnAfreshFromTheFullResolutionRows) {
    HeadlessGui gui(ImVec2(1000.0F, 1000.0F));
    const RowUpdate rows = chart(3000, 1810);
    append_strip_rows(strip, rows);
    shown_in_panel(gui, strip, ImVec2(600.0F, 300.0F));
    // 600 by 300 becomes 400 by 700, so the whole panel is redrawn from the stored lines at the
    // new size.
    const Shown shown = shown_in_panel(gui, strip, ImVec2(400.0F, 700.0F));
    EXPECT_EQ(texture().width(), 400U);
    EXPECT_EQ(texture().height(), 700U);
    EXPECT_LE(testsig::largest_difference(shown, area_averaged(rows.pixels, 1810, 400, 700)), 1);
}

TEST_F(StripFixture, ANarrowPanelShowsTheNewestLine) {
    HeadlessGui gui(ImVec2(100.0F, 20000.0F));
    append_strip_rows(strip, lines(0, 5, 1810));
    // Ten pixels per chart pixel: a line is 10 pixels wide, the panel 5.
    const Shown shown = shown_in_panel(gui, strip, ImVec2(5.0F, 18100.0F));
    ASSERT_EQ(shown.width, 5U);
    for (const std::uint32_t p : {0U, 1000U, 1809U}) {
        // The first pixel sits at the bottom, so pixel p spans rows (1809 - p) * 10 to + 10; +5
        // takes the middle, e.g. pixel 0 at row 18095 shows (4 * 7) % 256 = 28.
        const auto row = static_cast<std::uint32_t>((1809 - p) * 10 + 5);
        EXPECT_EQ(shown.at(2, row), (4 * 7 + p) % 256) << p;
    }
}

// The panel's black is the frame's own: a painted black rectangle would be a blended pass over
// most of the window on every frame.
TEST_F(StripFixture, ViewPaintsNoBlackUnderTheChartOrTheHint) {
    HeadlessGui gui;
    // Counts opaque black vertices in the current window's draw list; the frame's own black needs
    // none, with or without a chart.
    const auto black_vertices = [] {
        int count = 0;
        for (const ImDrawVert& v : ImGui::GetWindowDrawList()->VtxBuffer) {
            count += v.col == IM_COL32(0, 0, 0, 255) ? 1 : 0;
        }
        return count;
    };
    show_in_panel(gui, strip, ImVec2(600.0F, 300.0F),
                  [&](const Frame&) { EXPECT_EQ(black_vertices(), 0); });
    append_strip_rows(strip, lines(0, 5, 1810));
    show_in_panel(gui, strip, ImVec2(600.0F, 300.0F), [&](const Frame& frame) {
        EXPECT_EQ(frame.commands().copies.size(), 1U);
        EXPECT_EQ(black_vertices(), 0);
    });
}

TEST_F(StripFixture, EmptyViewDrawsTheHintInGrey) {
    HeadlessGui gui;
    show_in_panel(gui, strip, ImVec2(600.0F, 300.0F), [&](const Frame&) {
        const ImDrawList* list = ImGui::GetWindowDrawList();
        int grey = 0;
        float min_x = 1e30F;
        float max_x = -1e30F;
        for (const ImDrawVert& v : list->VtxBuffer) {
            // The hint is drawn in (96, 96, 96); the midpoint of its vertices must lie within 6
            // pixels of 300, half the panel's width.
            if (v.col == IM_COL32(96, 96, 96, 255)) {
                ++grey;
                min_x = std::min(min_x, v.pos.x);
                max_x = std::max(max_x, v.pos.x);
            }
        }
        EXPECT_GT(grey, 0);
        EXPECT_NEAR((min_x + max_x) / 2.0F, 300.0F, 6.0F);  // centred
    });
}

}  // namespace
}  // namespace app
