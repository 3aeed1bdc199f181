/*
 * Checks that HeadlessGui runs ImGui frames without a display, returns the commands each frame
 * gave, and rebuilds its fonts when a frame changes the zoom.
 */
#include "platform/headless.hpp"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(HeadlessGui, RunsFramesAndKeepsTheLastCommands) {
    HeadlessGui gui(ImVec2(800.0F, 600.0F));
    const auto commands = gui.run_frame([](Frame& frame) {
        ImGui::Begin("main");
        ImGui::TextUnformatted("hello");
        ImGui::End();
        frame.set_title("first");
        frame.set_title("second");
        // The shortest delay asked for in a frame wins: 20 ms, even though 500 is asked for after
        // it.
        frame.request_repaint_after(std::chrono::milliseconds(1000));
        frame.request_repaint_after(std::chrono::milliseconds(20));
        frame.request_repaint_after(std::chrono::milliseconds(500));
    });
    EXPECT_EQ(commands.title, "second");
    EXPECT_EQ(commands.repaint_after, std::chrono::milliseconds(20));
    EXPECT_FALSE(commands.inner_size);
    EXPECT_FALSE(commands.close);
    EXPECT_FLOAT_EQ(ImGui::GetIO().DisplaySize.x, 800.0F);
}

TEST(HeadlessGui, ZoomRebuildsTheFontsAtTheScaledSize) {
    HeadlessGui gui;
    gui.run_frame([](Frame& frame) { frame.set_zoom_factor(2.0F); });
    // The zoom set in a frame takes effect from the next one, which rebuilds the fonts at twice
    // the built-in size; a frame that changes nothing builds none.
    EXPECT_EQ(gui.font_builds(), 1);
    gui.run_frame([](Frame& frame) { EXPECT_FLOAT_EQ(frame.zoom_factor(), 2.0F); });
    EXPECT_EQ(gui.font_builds(), 2);
    EXPECT_FLOAT_EQ(ImGui::GetFont()->FontSize, BUILTIN_FONT_SIZE_POINTS * 2.0F);
    gui.run_frame([](Frame&) {});
    EXPECT_EQ(gui.font_builds(), 2);
}

}  // namespace
}  // namespace app
