#include "platform/damage.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

#include "platform/headless.hpp"

namespace app {
namespace {

constexpr int WIDTH = 800;
constexpr int HEIGHT = 600;
const PixelRect WHOLE{0, 0, WIDTH, HEIGHT};

bool covers(const std::vector<PixelRect>& rects, PixelRect wanted) {
    // Every pixel of `wanted` lies in one of `rects` (checked on a coarse grid of its corners
    // and centre, enough for the rectangles used here).
    const int xs[] = {wanted.x0, (wanted.x0 + wanted.x1) / 2, wanted.x1 - 1};
    const int ys[] = {wanted.y0, (wanted.y0 + wanted.y1) / 2, wanted.y1 - 1};
    for (int x : xs) {
        for (int y : ys) {
            bool inside = false;
            for (const PixelRect& r : rects) {
                inside = inside || (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1);
            }
            if (!inside) return false;
        }
    }
    return true;
}

PixelRect item_rect() {
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    return PixelRect{static_cast<int>(min.x), static_cast<int>(min.y),
                     static_cast<int>(std::ceil(max.x)), static_cast<int>(std::ceil(max.y))};
}

// A window with two meters, an image of one texture and a copy of another; what a frame shows
// is set by the fields, and each frame's record goes through one tracker.
struct Scene {
    HeadlessGui gui{ImVec2(static_cast<float>(WIDTH), static_cast<float>(HEIGHT))};
    DamageTracker tracker;
    RecordingTexture image{"image", 64, 32, {}, {}};
    RecordingTexture picture{"picture", 300, 100, {}, {}};
    float first_meter = 0.25F;
    float second_meter = 0.75F;
    int copy_x = 300;
    std::uint32_t copy_width = 200;
    PixelRect first_rect, second_rect, image_rect;

    std::vector<PixelRect> frame(std::vector<TextureWrite> writes = {}, int width = WIDTH,
                                 int height = HEIGHT) {
        std::vector<TextureCopy> copies{TextureCopy{.texture = &picture,
                                                    .x = 0,
                                                    .y = 0,
                                                    .width = copy_width,
                                                    .height = 100,
                                                    .to_x = copy_x,
                                                    .to_y = 400}};
        gui.run_frame([&](Frame&) {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(static_cast<float>(WIDTH), 300));
            ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::ProgressBar(first_meter, ImVec2(200, 20));
            first_rect = item_rect();
            ImGui::ProgressBar(second_meter, ImVec2(200, 20));
            second_rect = item_rect();
            ImGui::Image(image.id(), ImVec2(64, 32));
            image_rect = item_rect();
            ImGui::End();
        });
        return tracker.damage(record_frame(*ImGui::GetDrawData(), copies, width, height), writes)
            .rects;
    }
};

TEST(Damage, AFrameLikeTheLastDrawsNothingAndTheWholeWindowWhenItsPixelsAreLost) {
    Scene scene;
    EXPECT_EQ(scene.frame(), std::vector{WHOLE}) << "the first frame";
    EXPECT_EQ(scene.frame(), std::vector<PixelRect>{});
    scene.tracker.invalidate();  // exposed, or the fonts rebuilt for a zoom
    EXPECT_EQ(scene.frame(), std::vector{WHOLE});
    EXPECT_EQ(scene.frame(), std::vector<PixelRect>{});
    EXPECT_EQ(scene.frame({}, 1000, 700), std::vector{(PixelRect{0, 0, 1000, 700})}) << "resized";
}

TEST(Damage, OneMeterChangingDamagesItsOwnRectangleOnly) {
    Scene scene;
    scene.frame();
    scene.first_meter = 0.5F;
    const auto rects = scene.frame();
    ASSERT_FALSE(rects.empty());
    for (const PixelRect& rect : rects) {
        EXPECT_EQ(intersect(rect, scene.first_rect), rect) << "within the changed meter";
        EXPECT_TRUE(intersect(rect, scene.second_rect).empty());
    }
    // The bar grew from a quarter to a half: at least that much of it is drawn again.
    const PixelRect grown{scene.first_rect.x0 + 52, scene.first_rect.y0 + 2,
                          scene.first_rect.x0 + 98, scene.first_rect.y1 - 2};
    EXPECT_TRUE(covers(rects, grown));
}

TEST(Damage, WrittenTexelsDamageWhereTheirTextureIsShown) {
    Scene scene;
    scene.frame();
    // A copied texture shows its texels one to one: the written column only.
    EXPECT_EQ(scene.frame({TextureWrite{scene.picture.id(), PixelRect{10, 0, 12, 100}}}),
              std::vector{(PixelRect{310, 400, 312, 500})});
    // Texels outside the copied part change nothing on screen.
    EXPECT_EQ(scene.frame({TextureWrite{scene.picture.id(), PixelRect{0, 0, 0, 0}}}),
              std::vector<PixelRect>{});
    // A sampled texture: all of the draw that uses it.
    const auto rects = scene.frame({TextureWrite{scene.image.id(), PixelRect{0, 0, 1, 1}}});
    EXPECT_TRUE(covers(rects, scene.image_rect));
    for (const PixelRect& rect : rects) {
        EXPECT_TRUE(intersect(rect, scene.first_rect).empty());
        EXPECT_TRUE(intersect(rect, PixelRect{300, 400, 500, 500}).empty());
    }
}

TEST(Damage, AMovedCopyDamagesWhereItWasAndWhereItIsAndAGrownOneOnlyWhatItGained) {
    Scene scene;
    scene.frame();
    scene.copy_x = 320;
    EXPECT_EQ(scene.frame(), std::vector{(PixelRect{300, 400, 520, 500})});
    // A strip with a column more: the copy grows by it, and the texels it shows are written.
    scene.copy_width = 201;
    EXPECT_EQ(scene.frame({TextureWrite{scene.picture.id(), PixelRect{200, 0, 201, 100}}}),
              std::vector{(PixelRect{520, 400, 521, 500})});
}

// A ring of texture columns shown as two copies side by side, as the chart strip shows its
// lines: the oldest column `first` at the left edge.
std::vector<TextureCopy> ring(const Texture& texture, std::uint32_t first) {
    return {TextureCopy{.texture = &texture,
                        .x = first,
                        .y = 0,
                        .width = 200 - first,
                        .height = 100,
                        .to_x = 0,
                        .to_y = 400},
            TextureCopy{.texture = &texture,
                        .x = 0,
                        .y = 0,
                        .width = first,
                        .height = 100,
                        .to_x = static_cast<std::int32_t>(200 - first),
                        .to_y = 400}};
}

TEST(Damage, AScrolledRingIsMovedOnTheWindowAndOnlyTheNewColumnsAndWhatLiesOverItDrawn) {
    HeadlessGui gui{ImVec2(static_cast<float>(WIDTH), static_cast<float>(HEIGHT))};
    DamageTracker tracker;
    tracker.allow_moves(true);
    RecordingTexture strip("strip", 200, 100, {}, {});
    const auto frame = [&](std::uint32_t first, std::vector<TextureWrite> writes,
                           bool popup = false) {
        gui.run_frame([&](Frame&) {
            if (popup) {
                // Over the left of the strip.
                ImGui::SetNextWindowPos(ImVec2(20, 420));
                ImGui::SetNextWindowSize(ImVec2(40, 30));
                ImGui::Begin("popup", nullptr, ImGuiWindowFlags_NoDecoration);
                ImGui::End();
            }
        });
        const auto copies = ring(strip, first);
        return tracker.damage(record_frame(*ImGui::GetDrawData(), copies, WIDTH, HEIGHT), writes);
    };
    frame(50, {});
    ASSERT_TRUE(frame(50, {}).empty());

    // Two new lines written over the oldest columns 50 and 51, which now show at the right.
    auto damage = frame(52, {TextureWrite{strip.id(), PixelRect{50, 0, 52, 100}}});
    EXPECT_EQ(damage.moves, std::vector{(PixelMove{PixelRect{2, 400, 200, 500}, -2, 0})});
    EXPECT_TRUE(covers(damage.rects, PixelRect{198, 400, 200, 500}));
    std::int64_t drawn = 0;
    for (const PixelRect& rect : damage.rects) {
        drawn += rect.area();
        // The rest of the right-hand copy's old place, where the move brings its new pixels.
        EXPECT_TRUE(intersect(rect, PixelRect{150, 400, 198, 500}).empty());
    }
    EXPECT_LE(drawn, 4 * 100);

    // A panel over the strip moves with none of it: where it was and is, the strip is drawn.
    frame(52, {}, true);
    damage = frame(54, {TextureWrite{strip.id(), PixelRect{52, 0, 54, 100}}}, true);
    ASSERT_EQ(damage.moves.size(), 1u);
    EXPECT_TRUE(covers(damage.rects, PixelRect{18, 420, 60, 450}));

    // A ring of rows that moves on by four, as the chart viewer follows a chart: one move up.
    const auto rows = [&](std::uint32_t first) {
        return std::vector<TextureCopy>{
            TextureCopy{.texture = &strip,
                        .x = 0,
                        .y = first,
                        .width = 200,
                        .height = 100 - first,
                        .to_x = 300,
                        .to_y = 100},
            TextureCopy{.texture = &strip,
                        .x = 0,
                        .y = 0,
                        .width = 200,
                        .height = first,
                        .to_x = 300,
                        .to_y = static_cast<std::int32_t>(200 - first)}};
    };
    DamageTracker viewer;
    viewer.allow_moves(true);
    gui.run_frame([](Frame&) {});
    viewer.damage(record_frame(*ImGui::GetDrawData(), rows(10), WIDTH, HEIGHT), {});
    damage = viewer.damage(record_frame(*ImGui::GetDrawData(), rows(14), WIDTH, HEIGHT),
                           std::vector{TextureWrite{strip.id(), PixelRect{0, 10, 200, 14}}});
    EXPECT_EQ(damage.moves, std::vector{(PixelMove{PixelRect{300, 104, 500, 200}, 0, -4})});
    EXPECT_TRUE(covers(damage.rects, PixelRect{300, 196, 500, 200}));

    // Without moves (the window swaps whole buffers) all of the strip is drawn.
    tracker.allow_moves(false);
    damage = frame(56, {TextureWrite{strip.id(), PixelRect{54, 0, 56, 100}}}, true);
    EXPECT_TRUE(damage.moves.empty());
    EXPECT_TRUE(covers(damage.rects, PixelRect{0, 400, 200, 500}));
}

TEST(Damage, MergingKeepsEveryPixelWithinTheLimit) {
    const std::vector<PixelRect> apart{{0, 0, 10, 10}, {100, 0, 110, 10}, {200, 0, 210, 10}};
    EXPECT_EQ(merge_rects(apart, 3), apart) << "apart and within the limit: kept";
    EXPECT_EQ(merge_rects({{0, 0, 10, 10}, {2, 2, 5, 5}, {}}, 4),
              std::vector{(PixelRect{0, 0, 10, 10})})
        << "one within another: joined; empty: dropped";
    const std::vector<PixelRect> crossing{{0, 0, 100, 2}, {50, 0, 52, 100}};
    EXPECT_EQ(merge_rects(crossing, 4), crossing) << "a row and a column: not all between them";
    // Over the limit, the closest pair goes first.
    EXPECT_EQ(merge_rects(apart, 2), (std::vector<PixelRect>{{0, 0, 110, 10}, {200, 0, 210, 10}}));
    std::vector<PixelRect> many;
    for (int i = 0; i < 100; ++i)
        many.push_back(PixelRect{i * 7, (i * 13) % 500, i * 7 + 3, (i * 13) % 500 + 4});
    const auto merged = merge_rects(many, MAX_DAMAGE_RECTS);
    EXPECT_LE(merged.size(), MAX_DAMAGE_RECTS);
    for (const PixelRect& rect : many) EXPECT_TRUE(covers(merged, rect));
}

TEST(Damage, ANarrowedClipRectGivesTheBackendsScissorBoxWithinTheRectangle) {
    ImDrawData data;
    data.DisplaySize = ImVec2(800, 600);
    data.FramebufferScale = ImVec2(1, 1);
    struct Case {
        ImVec4 clip;
        PixelRect rect;
    };
    // Fractional clip rects are truncated by the backend; narrowing must keep its pixels.
    const Case cases[] = {
        {{10.5F, 20.25F, 100.3F, 80.7F}, {0, 0, 50, 50}},
        {{10.5F, 20.25F, 100.3F, 80.7F}, {40, 30, 800, 600}},
        {{0, 0, 800, 600}, {13, 17, 14, 18}},
        {{-5.5F, -3, 30.9F, 599.5F}, {0, 590, 800, 600}},
        {{10, 10, 20, 20}, {30, 30, 40, 40}},
    };
    for (const Case& c : cases) {
        ImDrawList list(ImGui::GetDrawListSharedData());
        ImDrawCmd cmd;
        cmd.ClipRect = c.clip;
        list.CmdBuffer.push_back(cmd);
        ImDrawList* lists[] = {&list};
        data.CmdLists = lists;
        data.CmdListsCount = 1;
        const PixelRect expected = intersect(scissor_box(c.clip, data), c.rect);
        const auto saved = clip_draw_data(data, c.rect);
        EXPECT_EQ(scissor_box(list.CmdBuffer[0].ClipRect, data), expected)
            << c.clip.x << " " << c.clip.y << " " << c.clip.z << " " << c.clip.w;
        restore_clip_rects(data, saved);
        EXPECT_EQ(list.CmdBuffer[0].ClipRect.x, c.clip.x);
        EXPECT_EQ(list.CmdBuffer[0].ClipRect.w, c.clip.w);
    }
}

TEST(Damage, CopiesAreCutToTheRectangleAndLeaveTheRestToClear) {
    RecordingTexture texture("t", 100, 50, {}, {});
    const TextureCopy copy{
        .texture = &texture, .x = 20, .y = 5, .width = 60, .height = 40, .to_x = 200, .to_y = 100};
    const auto part = clip_copy(copy, PixelRect{210, 0, 800, 120});
    ASSERT_TRUE(part);
    EXPECT_EQ(std::tuple(part->x, part->y, part->width, part->height, part->to_x, part->to_y),
              std::tuple(30U, 5U, 50U, 20U, 210, 100));
    EXPECT_FALSE(clip_copy(copy, PixelRect{0, 0, 200, 100}));

    const PixelRect rect{190, 90, 300, 160};
    const auto uncovered = uncovered_by_copies(rect, std::vector{copy});
    std::int64_t area = 0;
    for (const PixelRect& piece : uncovered) {
        area += piece.area();
        EXPECT_EQ(intersect(piece, rect), piece);
        EXPECT_TRUE(intersect(piece, PixelRect{200, 100, 260, 140}).empty());
    }
    EXPECT_EQ(area, rect.area() - 60 * 40);
}

}  // namespace
}  // namespace app
