/*
 * Checks the chart viewer by running frames in a headless GUI and rebuilding what the window shows
 * from each frame's texture copies and the recording texture's texels. The fixture gives the strip
 * and the viewer the same recording texture factory, so the viewer's texture can be read back
 * texel by texel. Each frame places the viewer in a borderless window at the origin, 40 pixels
 * taller than the panel. The cases cover quarter turns against a saved PNG, rotate actions and
 * buttons, zooming around the pointer, following with partial redraws, and fitting new charts.
 */
#include "ui/viewer/chart_viewer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>

#include "charts/chart_png.hpp"
#include "main/tests/png_reader.hpp"
#include "platform/headless.hpp"
#include "testsig/image.hpp"
#include "ui/tests/pointer.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;

// A width of 160 matches the default width of plain_lines, so a fitted chart of those lines is
// drawn at one panel pixel per chart pixel.
const ImVec2 PANEL{160.0F, 120.0F};

RowUpdate rows(std::uint64_t first, std::uint64_t count, std::uint64_t width,
               const std::function<std::uint8_t(std::uint64_t line, std::uint64_t pixel)>& value) {
    RowUpdate update;
    update.width = width;
    update.first_row = first;
    update.pixels.resize(count * width);
    for (std::uint64_t i = 0; i < count; ++i) {
        for (std::uint64_t p = 0; p < width; ++p)
            update.pixels[i * width + p] = value(first + i, p);
    }
    return update;
}

// What the window shows of the viewer, rebuilt from the frame's copies and the texture's texels:
// the smallest rectangle that holds every copy, where it is on the window, and whether each
// window pixel of it was copied exactly once.
struct Shown : testsig::GreyImage {
    // The window position of the cropped image's first pixel.
    std::int32_t left = 0, top = 0;
    // Stays true when there are no copies, because shown_by returns early.
    bool covered_once = true;

    // Truncates the window point to whole pixels and moves it by left and top; the point must lie
    // inside the cropped image.
    std::uint8_t at_window(ImVec2 p) const {
        return at(static_cast<std::size_t>(static_cast<std::int32_t>(p.x) - left),
                  static_cast<std::size_t>(static_cast<std::int32_t>(p.y) - top));
    }
};

// The first pass finds the bounding rectangle of all copies, the second paints each copied pixel
// and counts how often it was written, and the last step crops the black border.
Shown shown_by(const Frame::Commands& commands) {
    Shown shown;
    const auto& copies = commands.copies;
    if (copies.empty()) return shown;
    std::int32_t right = std::numeric_limits<std::int32_t>::min();
    std::int32_t bottom = right;
    shown.left = shown.top = std::numeric_limits<std::int32_t>::max();
    for (const TextureCopy& c : copies) {
        shown.left = std::min(shown.left, c.to_x);
        shown.top = std::min(shown.top, c.to_y);
        right = std::max(right, c.to_x + static_cast<std::int32_t>(c.width));
        bottom = std::max(bottom, c.to_y + static_cast<std::int32_t>(c.height));
    }
    shown.width = static_cast<std::size_t>(right - shown.left);
    shown.height = static_cast<std::size_t>(bottom - shown.top);
    shown.pixels.assign(shown.width * shown.height, 0);
    std::vector<int> times(shown.pixels.size(), 0);
    for (const TextureCopy& c : copies) {
        const auto& texture = dynamic_cast<const RecordingTexture&>(*c.texture);
        for (std::uint32_t y = 0; y < c.height; ++y) {
            for (std::uint32_t x = 0; x < c.width; ++x) {
                const std::size_t i =
                    static_cast<std::size_t>(c.to_y - shown.top + static_cast<std::int32_t>(y)) *
                        shown.width +
                    static_cast<std::size_t>(c.to_x - shown.left + static_cast<std::int32_t>(x));
                // The grey is read from the texel's top byte.
                shown.pixels[i] = static_cast<std::uint8_t>(texture.texel(c.x + x, c.y + y) >> 24U);
                ++times[i];
            }
        }
    }
    // Gaps or overlaps between copies, such as the two parts of the ring texture meeting wrongly,
    // make this false.
    shown.covered_once = std::ranges::all_of(times, [](int n) { return n == 1; });
    // The copies take the whole panel along the lines, black beyond the chart: only the chart.
    const auto black_row = [&](std::size_t y) {
        return std::ranges::all_of(shown.row(y), [](std::uint8_t v) { return v == 0; });
    };
    // Rows are trimmed first; the column check then looks only at the rows that remain, and an
    // all-black picture ends up 0 by 0.
    std::size_t first = 0;
    std::size_t end = shown.height;
    while (first < end && black_row(first)) ++first;
    while (end > first && black_row(end - 1)) --end;
    std::size_t left = 0;
    std::size_t last = shown.width;
    const auto black_column = [&](std::size_t x) {
        for (std::size_t y = first; y < end; ++y) {
            if (shown.at(x, y) != 0) return false;
        }
        return true;
    };
    while (left < last && black_column(left)) ++left;
    while (last > left && black_column(last - 1)) --last;
    testsig::GreyImage cropped(last - left, end - first, 0);
    for (std::size_t y = first; y < end; ++y) {
        for (std::size_t x = left; x < last; ++x) cropped.at(x - left, y - first) = shown.at(x, y);
    }
    // Only the image part is replaced, so left, top and covered_once are kept.
    static_cast<testsig::GreyImage&>(shown) = std::move(cropped);
    // The crop's offsets turn left and top into the window position of the chart itself.
    shown.left += static_cast<std::int32_t>(left);
    shown.top += static_cast<std::int32_t>(first);
    return shown;
}

// The image turned clockwise by `quarter_turns`.
testsig::GreyImage turned(const testsig::GreyImage& in, int quarter_turns) {
    const std::size_t w = in.width;
    const std::size_t h = in.height;
    const bool sideways = quarter_turns % 2 == 1;
    testsig::GreyImage out(sideways ? h : w, sideways ? w : h, 0);
    for (std::size_t y = 0; y < out.height; ++y) {
        for (std::size_t x = 0; x < out.width; ++x) {
            switch (quarter_turns) {
                case 1:
                    out.at(x, y) = in.at(y, h - 1 - x);
                    break;
                case 2:
                    out.at(x, y) = in.at(w - 1 - x, h - 1 - y);
                    break;
                case 3:
                    out.at(x, y) = in.at(w - 1 - y, x);
                    break;
                default:
                    out.at(x, y) = in.at(x, y);
            }
        }
    }
    return out;
}

// The GUI is 400 by 200 pixels. `growing` is passed in each frame's ViewerView, so setting it to
// false marks the current chart as complete from the next frame on.
struct ViewerFixture : ::testing::Test {
    HeadlessGui gui{ImVec2(400.0F, 200.0F)};
    ImVec2 panel = PANEL;
    const shell::Localizer localizer = shell::build_localizer(shell::Language::En);
    ChartStrip strip{&gui.recording_textures()};
    ChartViewer viewer{&gui.recording_textures()};
    std::vector<ViewerAction> actions;
    bool growing = true;
    std::int32_t panel_bottom = 0;
    // The bottom of the viewer's window, measured after show_chart_viewer has filled it.
    std::int32_t whole_panel_bottom() const { return panel_bottom; }

    // One frame with the viewer filling a borderless window; `input` sets the mouse first, as
    // the window system's events do before a frame begins.
    Frame::Commands frame(const std::function<void(ImGuiIO&)>& input = {},
                          std::vector<KeyPress> keys = {},
                          const std::function<void(Frame&)>& within = {}) {
        if (input) input(ImGui::GetIO());
        return gui.run_frame([&](Frame& f) {
            // Key presses are put on the frame before the viewer reads them.
            f.key_presses = keys;
            if (within) within(f);
            ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
            ImGui::SetNextWindowSize(ImVec2(panel.x, panel.y + 40.0F));
            // With no padding, the panel is not inset from the window's edges.
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0F, 0.0F));
            ImGui::Begin("viewer", nullptr,
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoScrollWithMouse);
            actions = show_chart_viewer(viewer, ViewerView{localizer, strip, growing}, f);
            panel_bottom =
                static_cast<std::int32_t>(ImGui::GetWindowPos().y + ImGui::GetWindowSize().y);
            ImGui::End();
            ImGui::PopStyleVar();
        });
    }
    Frame::Commands key(Key k, bool shift = false) {
        return frame({}, {KeyPress{k, false, shift}});
    }
    Frame::Commands pointer_at(ImVec2 at) {
        return frame([&](ImGuiIO& io) { io.MousePos = at; });
    }
    // Takes four frames: the pointer moves to `from`, the button is pressed, the pointer moves by
    // `by` while held, and the button is released. The frame with the movement is returned,
    // because the pan shows there.
    Frame::Commands drag(ImVec2 from, ImVec2 by) {
        pointer_at(from);
        frame([&](ImGuiIO& io) { io.MouseDown[0] = true; });
        const Frame::Commands moved =
            frame([&](ImGuiIO& io) { io.MousePos = ImVec2(from.x + by.x, from.y + by.y); });
        frame([&](ImGuiIO& io) { io.MouseDown[0] = false; });
        return moved;
    }
    // Only valid after a frame that drew something; before that viewer.texture() is null.
    const RecordingTexture& texture() const {
        return dynamic_cast<const RecordingTexture&>(*viewer.texture());
    }
};

TEST_F(ViewerFixture, AtOnePixelPerPixelTheTexelsAreTheSavedPngTurnedByEachQuarterTurn) {
    // Odd sizes, every pixel different from its neighbours.
    constexpr std::uint64_t WIDTH = 37;
    constexpr std::uint64_t LINES = 23;
    const RowUpdate chart = rows(0, LINES, WIDTH, [](std::uint64_t l, std::uint64_t p) {
        // Neighbours differ by 7 along a line and by 37 * 7 = 259, which is 8 modulo 251, across
        // lines; for example (0, 1) gives 7 and (1, 0) gives 8.
        return static_cast<std::uint8_t>((l * WIDTH + p) * 7 % 251);
    });
    // The process id keeps the directory apart from other runs.
    const fs::path dir = fs::temp_directory_path() / fmt::format("viewer_png_{}", ::getpid());
    fs::create_directories(dir);
    const auto saved = write_grey_png(dir / "chart.png", chart.pixels, WIDTH, LINES);
    ASSERT_TRUE(saved.has_value());
    const auto png = testing::read_png(*saved);
    fs::remove_all(dir);
    // The check needs the PNG to store one grey byte per pixel, so its pixels compare directly
    // with the chart's.
    ASSERT_TRUE(png && png->stored_as_grey8);
    testsig::GreyImage upright(png->width, png->height);
    upright.pixels = png->pixels;

    append_strip_rows(strip, chart);
    for (int q = 0; q < 4; ++q) {
        SCOPED_TRACE(q * 90);
        viewer.set_rotation(ChartRotation{static_cast<std::uint8_t>(q)});
        // The 1 key sets one panel pixel per chart pixel.
        key(Key::One);
        const Shown shown = shown_by(frame());
        EXPECT_EQ(viewer.zoom(), std::optional(1.0));
        EXPECT_TRUE(shown.covered_once);
        const testsig::GreyImage wanted = turned(upright, q);
        ASSERT_EQ(shown.width, wanted.width);
        ASSERT_EQ(shown.height, wanted.height);
        EXPECT_EQ(shown.pixels, wanted.pixels);
        EXPECT_EQ(texture().label(), VIEWER_TEXTURE_LABEL);
    }
    // A still chart handed over shows the same way, and the current one comes back.
    viewer.show_still(static_cast<std::uint32_t>(WIDTH), chart.pixels, "chart.png");
    // With the strip empty, only the still chart can produce the picture; the rotation is still
    // three turns from the loop.
    strip.clear();
    key(Key::One);
    EXPECT_EQ(shown_by(frame()).pixels, turned(upright, 3).pixels);
    viewer.show_current();
    // After show_current the empty strip gives no copies at all.
    EXPECT_TRUE(frame().copies.empty()) << "the strip is empty";
}

TEST_F(ViewerFixture, TurningIsAnActionAndRemembersTheTurnForTheNextChart) {
    append_strip_rows(strip, rows(0, 4, 10, [](auto, auto) { return 9; }));
    frame();
    // R turns one quarter to the right and reports the new rotation as an action.
    key(Key::R);
    ASSERT_EQ(actions.size(), 1U);
    EXPECT_EQ(actions[0], ViewerAction{viewer_action::Rotate{ChartRotation{1}}});
    // Shift+R turns left: from 1 to 0, then wrapping round to 3.
    key(Key::R, true);
    key(Key::R, true);
    EXPECT_EQ(viewer.rotation(), ChartRotation{3});
    strip.clear();
    append_strip_rows(strip, rows(0, 4, 10, [](auto, auto) { return 9; }));
    // A cleared strip with new lines is a new chart, yet the turn stays.
    frame();
    EXPECT_EQ(viewer.rotation(), ChartRotation{3});
}

TEST_F(ViewerFixture, TheViewersButtonsDoWhatTheirKeysDo) {
    // With the default 160 pixels the row of buttons would not fit.
    panel = ImVec2(380.0F, 120.0F);  // wide enough for the whole row
    append_strip_rows(strip, rows(0, 300, 400, [](auto, auto) { return 9; }));
    frame();
    testing::Pointer pointer(
        [&](const std::function<void(Frame&)>& within) { return frame({}, {}, within); });
    const auto click = [&](const char* label) {
        // The labels come from the English localizer.
        return pointer.click_in("viewer", {"viewer"}, label);
    };
    ASSERT_TRUE(click("1:1"));
    EXPECT_EQ(viewer.zoom(), std::optional(1.0));
    ASSERT_TRUE(click("Fit"));
    EXPECT_EQ(viewer.zoom(), std::nullopt);
    EXPECT_TRUE(viewer.following());
    ASSERT_TRUE(click("Turn Right"));
    EXPECT_EQ(viewer.rotation(), ChartRotation{1});
    ASSERT_TRUE(click("Turn Left"));
    ASSERT_TRUE(click("Turn Left"));
    EXPECT_EQ(viewer.rotation(), ChartRotation{3});
}

TEST_F(ViewerFixture, ZoomingKeepsTheChartPointUnderThePointer) {
    // Larger than the panel even zoomed out three times, in blocks of 32 x 32 pixels, each its
    // own grey, so that a point is known to within a block.
    const RowUpdate chart = rows(0, 512, 512, [](std::uint64_t l, std::uint64_t p) {
        return static_cast<std::uint8_t>((l / 32) * 16 + p / 32);
    });
    append_strip_rows(strip, chart);
    const struct {
        const char* how;
        std::function<Frame::Commands(ChartViewer&, ImVec2)> zoom;
    } ways[] = {
        {"wheel in",
         [&](ChartViewer&, ImVec2 at) {
             return frame([&](ImGuiIO& io) {
                 io.MousePos = at;
                 io.MouseWheel = 1.0F;
             });
         }},
        {"wheel out",
         [&](ChartViewer&, ImVec2 at) {
             return frame([&](ImGuiIO& io) {
                 io.MousePos = at;
                 io.MouseWheel = -1.0F;
             });
         }},
        {"+ key",
         [&](ChartViewer&, ImVec2 at) {
             return frame([&](ImGuiIO& io) { io.MousePos = at; },
                          {KeyPress{Key::Plus, false, false}});
         }},
    };
    for (int q = 0; q < 4; ++q) {
        for (const auto& way : ways) {
            SCOPED_TRACE(fmt::format("{} at {} degrees", way.how, q * 90));
            viewer.set_rotation(ChartRotation{static_cast<std::uint8_t>(q)});
            // The zoom persists across iterations, so each one starts again from 1:1.
            key(Key::One);
            const Shown before = shown_by(frame());
            // The centre of the block nearest the panel's middle.
            std::size_t x = before.width / 2;
            std::size_t y = before.height / 2;
            const std::uint8_t middle = before.at(x, y);
            while (x > 0 && before.at(x - 1, y) == middle) --x;
            while (y > 0 && before.at(x, y - 1) == middle) --y;
            const ImVec2 at(static_cast<float>(before.left + static_cast<std::int32_t>(x)) + 16.0F,
                            static_cast<float>(before.top + static_cast<std::int32_t>(y)) + 16.0F);
            const std::uint8_t under = before.at_window(at);
            // The pointer is moved there first, so the zooming frames see it already resting on
            // the point.
            pointer_at(at);
            for (int step = 0; step < 3; ++step) {
                const Shown after = shown_by(way.zoom(viewer, at));
                ASSERT_TRUE(after.covered_once);
                EXPECT_EQ(after.at_window(at), under) << "step " << step;
            }
            // Three steps by 1.25 either way leave the scale away from 1.
            EXPECT_NE(viewer.zoom(), std::optional(1.0));
        }
    }
}

// Line i's grey: never black, which the window shows beyond the chart.
std::uint8_t grey(std::uint64_t line) { return static_cast<std::uint8_t>(line % 250 + 1); }

// Lines of one grey each, `width` pixels.
RowUpdate plain_lines(std::uint64_t first, std::uint64_t count, std::uint64_t width = 160) {
    return rows(first, count, width, [](std::uint64_t l, std::uint64_t) { return grey(l); });
}

TEST_F(ViewerFixture, FollowsTheNewestLineUnlessScrolledAwayAndDrawsOnlyNewRows) {
    // Lines as wide as the panel: one panel row per line.
    append_strip_rows(strip, plain_lines(0, 200));
    Shown shown = shown_by(frame());
    // Fitted, the 160-pixel lines fill the panel's width at one pixel each.
    ASSERT_EQ(shown.width, 160U);
    EXPECT_TRUE(viewer.following());
    EXPECT_EQ(shown.at(0, shown.height - 1), grey(199)) << "the newest line in sight";
    const std::size_t rows_shown = shown.height;

    // New lines: the view moves on and only their rows are drawn.
    const_cast<RecordingTexture&>(texture()).forget_writes();
    append_strip_rows(strip, plain_lines(200, 3));
    shown = shown_by(frame());
    EXPECT_EQ(shown.at(0, shown.height - 1), grey(202));
    EXPECT_EQ(shown.height, rows_shown + 3) << "the picture does not move";
    std::uint32_t written = 0;
    for (const RecordingTexture::Write& w : texture().writes()) written += w.w * w.h;
    // Three lines of 160 pixels: none of the older rows was drawn again.
    EXPECT_EQ(written, 3U * 160U);

    // Dragged back by 40 lines: the view stays on those lines as more arrive.
    const ImVec2 middle(static_cast<float>(shown.left) + 80.0F,
                        static_cast<float>(shown.top) + 40.0F);
    const std::uint8_t top_line = shown.at(0, 0);
    shown = shown_by(drag(middle, ImVec2(0.0F, 40.0F)));
    EXPECT_FALSE(viewer.following());
    EXPECT_EQ(shown.at(0, 0), top_line - 40);
    const std::uint8_t bottom_line = shown.at(0, shown.height - 1);
    // While not following, new lines leave the view where it is, both at the top and at the
    // bottom.
    append_strip_rows(strip, plain_lines(203, 5));
    shown = shown_by(frame());
    EXPECT_EQ(shown.at(0, 0), top_line - 40);
    EXPECT_EQ(shown.at(0, shown.height - 1), bottom_line);

    // Dragged past the end: following again.
    shown = shown_by(drag(middle, ImVec2(0.0F, -200.0F)));
    EXPECT_TRUE(viewer.following());
    append_strip_rows(strip, plain_lines(208, 2));
    shown = shown_by(frame());
    EXPECT_EQ(shown.at(0, shown.height - 1), grey(209));

    // Away again, then Fit (the 0 key) follows again.
    drag(middle, ImVec2(0.0F, 60.0F));
    EXPECT_FALSE(viewer.following());
    // The 0 key fits the chart to the panel again.
    key(Key::Zero);
    EXPECT_TRUE(viewer.following());
    shown = shown_by(frame());
    EXPECT_EQ(shown.at(0, shown.height - 1), grey(209));

    // Once the chart is complete the view closes up to its last line.
    growing = false;
    const Shown done = shown_by(frame());
    EXPECT_EQ(done.at(0, done.height - 1), grey(209));
    // The chart's last line now ends at the bottom of the window.
    EXPECT_EQ(done.top + static_cast<std::int32_t>(done.height), whole_panel_bottom());
}

TEST_F(ViewerFixture, ANewChartOpensFittedAndTheEmptyViewShowsTheHint) {
    // With nothing to show there is no copy and no texture yet.
    EXPECT_TRUE(frame().copies.empty());
    EXPECT_EQ(viewer.texture(), nullptr);
    append_strip_rows(strip, plain_lines(0, 30, 640));
    // 640 pixels fitted to a panel 160 wide is a quarter of a panel pixel per chart pixel.
    EXPECT_EQ(shown_by(frame()).width, 160U) << "a wide chart is made as wide as the panel";
    key(Key::One);
    EXPECT_EQ(viewer.zoom(), std::optional(1.0));
    // At 1:1 the 640-pixel lines are cut to the panel's 160 pixels.
    EXPECT_EQ(shown_by(frame()).width, 160U);
    strip.clear();
    // After the clear the viewer sees a new chart and goes back to fitting.
    append_strip_rows(strip, plain_lines(0, 30, 40));
    const Shown shown = shown_by(frame());
    EXPECT_EQ(viewer.zoom(), std::nullopt);
    // 40 by 30 stays 40 by 30, because fitting never enlarges.
    EXPECT_EQ(shown.width, 40U) << "a narrow one is not enlarged";
    EXPECT_EQ(shown.height, 30U);
}

}  // namespace
}  // namespace app
