#include "ui/strip/chart_strip.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "platform/headless.hpp"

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

struct StripFixture : testing::Test {
    RecordingTextureFactory textures;
    ChartStrip strip{&textures};

    RecordingTexture& texture() { return dynamic_cast<RecordingTexture&>(*strip.texture); }
};

TEST_F(StripFixture, FirstLinesMakeTheSmallestTextureWithPixelZeroAtTheBottom) {
    append_strip_rows(strip, lines(0, 10, 1810));
    ASSERT_TRUE(strip.texture);
    EXPECT_EQ(texture().label(), "wefax-strip");
    EXPECT_EQ(texture().width(), 1024U);
    EXPECT_EQ(texture().height(), 1810U);
    EXPECT_EQ(texture().options().magnification, TextureFilter::Nearest);
    EXPECT_EQ(texture().options().minification, TextureFilter::Linear);
    EXPECT_THAT(texture().writes(), testing::ElementsAre(Write{0, 0, 10, 1810}));
    EXPECT_EQ(strip.line_count, 10U);
    EXPECT_EQ(strip.pixels.size(), 10U * 1810U);
    // Line 3: pixel p sits in row 1809 - p; never-written columns are opaque black.
    for (const std::uint32_t p : {0U, 1U, 1000U, 1809U}) {
        const std::uint32_t v = (3 * 7 + p) % 256;
        EXPECT_EQ(texture().texel(3, 1809 - p), (v << 24U) | (v << 16U) | (v << 8U) | 0xFFU) << p;
    }
    EXPECT_EQ(texture().texel(10, 0), 0x000000FFU);
}

TEST_F(StripFixture, TextureGrowsByDoublingAndUploadsEverythingAgain) {
    append_strip_rows(strip, lines(0, 1024, 4));
    EXPECT_EQ(strip.capacity, 1024U);
    append_strip_rows(strip, lines(1024, 1, 4));
    EXPECT_EQ(strip.capacity, 2048U);
    EXPECT_EQ(textures.created(), 2);
    EXPECT_THAT(texture().writes(), testing::ElementsAre(Write{0, 0, 1025, 4}));
}

TEST_F(StripFixture, BeyondTheLargestTextureTheRingWrapsToColumnZero) {
    append_strip_rows(strip, lines(0, 8192, 4));
    EXPECT_EQ(strip.capacity, 8192U);
    texture().forget_writes();
    append_strip_rows(strip, lines(8192, 1, 4));
    EXPECT_EQ(strip.capacity, 8192U);
    EXPECT_THAT(texture().writes(), testing::ElementsAre(Write{0, 0, 1, 4}));
    EXPECT_EQ(strip.pixels.size(), 8193U * 4U);  // every line stays in memory
    const std::uint32_t v = (8192 * 7 + 0) % 256;
    EXPECT_EQ(texture().texel(0, 3), (v << 24U) | (v << 16U) | (v << 8U) | 0xFFU);
}

TEST_F(StripFixture, UploadAcrossTheRingEndTakesTwoWrites) {
    append_strip_rows(strip, lines(0, 1030, 4));
    ASSERT_EQ(strip.capacity, 2048U);
    strip.capacity = 1024;  // the 1024-column ring of the case
    texture().forget_writes();
    upload_strip_rows(strip, 1020, 1030);
    EXPECT_THAT(texture().writes(), testing::ElementsAre(Write{1020, 0, 4, 4}, Write{0, 0, 6, 4}));
}

TEST_F(StripFixture, UpdatesThatDoNotContinueAreDroppedWithALogLine) {
    append_strip_rows(strip, lines(0, 3, 1810));
    texture().forget_writes();
    testing::internal::CaptureStderr();
    append_strip_rows(strip, lines(5, 2, 1810));
    RowUpdate empty;
    append_strip_rows(strip, empty);  // width 0
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
    EXPECT_THAT(err,
                testing::HasSubstr("dropped a run of columns that did not continue the strip"));
    EXPECT_EQ(strip.line_count, 3U);
    EXPECT_TRUE(texture().writes().empty());

    append_strip_rows(strip, lines(3, 2, 1810));
    EXPECT_EQ(strip.line_count, 5U);
    EXPECT_THAT(texture().writes(), testing::ElementsAre(Write{3, 0, 2, 1810}));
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

TEST_F(StripFixture, RestartReplacesThePixelsButKeepsTheTexture) {
    append_strip_rows(strip, lines(0, 2000, 4));
    ASSERT_EQ(strip.capacity, 2048U);
    texture().forget_writes();
    append_strip_rows(strip, lines(0, 30, 4, true));
    EXPECT_EQ(strip.capacity, 2048U);
    EXPECT_EQ(textures.created(), 1);
    EXPECT_EQ(strip.line_count, 30U);
    EXPECT_EQ(strip.pixels.size(), 120U);
    EXPECT_THAT(texture().writes(), testing::ElementsAre(Write{0, 0, 30, 4}));
}

TEST_F(StripFixture, AnotherLineWidthClearsTheStrip) {
    append_strip_rows(strip, lines(0, 3, 1810));
    append_strip_rows(strip, lines(0, 2, 905));
    EXPECT_EQ(strip.line_width, 905U);
    EXPECT_EQ(strip.line_count, 2U);
    EXPECT_EQ(texture().width(), 1024U);
    EXPECT_EQ(texture().height(), 905U);

    testing::internal::CaptureStderr();
    append_strip_rows(strip, lines(7, 2, 1810));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(strip.line_width, 1810U);  // the clear stays done
    EXPECT_EQ(strip.line_count, 0U);
    EXPECT_FALSE(strip.texture);
}

// The textured quads the strip painted: screen x range and u range of each.
struct Quad {
    float left, right, u0, u1;
};

std::vector<Quad> painted_quads(ImTextureID id) {
    std::vector<Quad> quads;
    const ImDrawList* list = ImGui::GetWindowDrawList();
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
        if (cmd.TextureId != id || cmd.ElemCount == 0) {
            continue;
        }
        for (unsigned int i = 0; i < cmd.ElemCount; i += 6) {
            Quad q{1e30F, -1e30F, 1e30F, -1e30F};
            for (unsigned int k = 0; k < 6; ++k) {
                const ImDrawVert& v =
                    list->VtxBuffer[list->IdxBuffer[cmd.IdxOffset + i + k] + cmd.VtxOffset];
                q.left = std::min(q.left, v.pos.x);
                q.right = std::max(q.right, v.pos.x);
                q.u0 = std::min(q.u0, v.uv.x);
                q.u1 = std::max(q.u1, v.uv.x);
            }
            quads.push_back(q);
        }
    }
    return quads;
}

// Runs one frame with the strip filling a borderless window of `size`.
template <typename Check>
void show_in_panel(HeadlessGui& gui, const ChartStrip& strip, ImVec2 size, Check check) {
    const shell::Localizer localizer = shell::build_localizer(shell::Language::En);
    gui.run_frame([&](Frame&) {
        ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
        ImGui::SetNextWindowSize(size);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0F, 0.0F));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1.0F, 1.0F));
        ImGui::Begin("strip", nullptr, ImGuiWindowFlags_NoDecoration);
        show_chart_strip(localizer, strip);
        check();
        ImGui::End();
        ImGui::PopStyleVar(2);
    });
}

TEST_F(StripFixture, ViewShowsTheNewestLinesInAtMostTwoRectangles) {
    HeadlessGui gui(ImVec2(9000.0F, 100.0F));
    append_strip_rows(strip, lines(0, 9000, 8));
    // 8 points high: one point per chart pixel, so 8192 columns fit into 8192 points.
    show_in_panel(gui, strip, ImVec2(8192.0F, 8.0F), [&] {
        const auto quads = painted_quads(strip.texture->id());
        ASSERT_EQ(quads.size(), 2U);
        EXPECT_FLOAT_EQ(quads[0].u0, 808.0F / 8192.0F);
        EXPECT_FLOAT_EQ(quads[0].u1, 1.0F);
        EXPECT_FLOAT_EQ(quads[0].left, 0.0F);
        EXPECT_FLOAT_EQ(quads[0].right, 7384.0F);
        EXPECT_FLOAT_EQ(quads[1].u0, 0.0F);
        EXPECT_FLOAT_EQ(quads[1].u1, 808.0F / 8192.0F);
        EXPECT_FLOAT_EQ(quads[1].right, 8192.0F);
    });
}

TEST_F(StripFixture, ViewOfANarrowPanelStillShowsOneLine) {
    HeadlessGui gui(ImVec2(100.0F, 20000.0F));
    append_strip_rows(strip, lines(0, 5, 1810));
    // Ten points per chart pixel: a column is 10 points wide, the panel 5.
    show_in_panel(gui, strip, ImVec2(5.0F, 18100.0F), [&] {
        const auto quads = painted_quads(strip.texture->id());
        ASSERT_EQ(quads.size(), 1U);
        EXPECT_FLOAT_EQ(quads[0].u0, 4.0F / 1024.0F);
        EXPECT_FLOAT_EQ(quads[0].u1, 5.0F / 1024.0F);
        EXPECT_FLOAT_EQ(quads[0].right - quads[0].left, 10.0F);
    });
}

// The panel's black is the frame's own: a painted black rectangle would be a blended pass over
// most of the window on every frame.
TEST_F(StripFixture, ViewPaintsNoBlackBehindTheChartOrTheHint) {
    HeadlessGui gui;
    const auto black_vertices = [] {
        int count = 0;
        for (const ImDrawVert& v : ImGui::GetWindowDrawList()->VtxBuffer) {
            count += v.col == IM_COL32(0, 0, 0, 255) ? 1 : 0;
        }
        return count;
    };
    show_in_panel(gui, strip, ImVec2(600.0F, 300.0F), [&] { EXPECT_EQ(black_vertices(), 0); });
    append_strip_rows(strip, lines(0, 5, 1810));
    show_in_panel(gui, strip, ImVec2(600.0F, 300.0F), [&] {
        EXPECT_EQ(painted_quads(strip.texture->id()).size(), 1U);
        EXPECT_EQ(black_vertices(), 0);
    });
}

TEST_F(StripFixture, EmptyViewDrawsTheHintInGrey) {
    HeadlessGui gui;
    show_in_panel(gui, strip, ImVec2(600.0F, 300.0F), [&] {
        const ImDrawList* list = ImGui::GetWindowDrawList();
        int grey = 0;
        float min_x = 1e30F;
        float max_x = -1e30F;
        for (const ImDrawVert& v : list->VtxBuffer) {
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
