// The toolbar on its own: drawn from a view on a headless GUI, clicked, and judged by the actions
// it returns.

#include <gtest/gtest.h>
#include <imgui.h>

#include <vector>

#include "platform/headless.hpp"
#include "ui/tests/pointer.hpp"
#include "ui/view/toolbar.hpp"

namespace app {
namespace {

using namespace toolbar_action;

// Each frame draws the toolbar alone in a 1280-pixel-wide window at y 600 on a headless GUI, and
// adds every action it returns to `actions`.
class ToolbarPanel : public ::testing::Test {
  protected:
    ToolbarPanel() {
        frame();
        // The first frame finds no remembered group widths, so every group is placed on one line
        // and then measured. The second frame wraps them with their real widths, so widgets no
        // longer move by the time a test clicks.
        frame();  // the groups are placed with their measured widths from the second frame on
    }

    // `prepare` lets the Pointer act on the frame before the toolbar window is begun.
    Frame::Commands frame(const std::function<void(Frame&)>& prepare = {}) {
        return gui.run_frame([&](Frame& f) {
            if (prepare) prepare(f);
            ImGui::SetNextWindowPos(ImVec2(0.0F, 600.0F));
            ImGui::SetNextWindowSize(ImVec2(1280.0F, 0.0F));
            ImGui::Begin("toolbar", nullptr, ImGuiWindowFlags_NoDecoration);
            // No sample rate and no format, so the slant readout shows "— ppm". The status row
            // shows state 0 with no message.
            const ToolbarView view{.localizer = localizer,
                                   .options = options,
                                   .receiving = receiving,
                                   .has_lines = has_lines,
                                   .sample_rate = std::nullopt,
                                   .line_period = std::nullopt,
                                   .status = StatusView{.localizer = localizer,
                                                        .state = 0,
                                                        .lines = 0,
                                                        .format = std::nullopt,
                                                        .levels = {},
                                                        .message = std::nullopt}};
            // Actions pile up across frames until `click` clears them, so a click spread over
            // several frames returns all they produced.
            for (ToolbarAction& action : show_toolbar_panel(view, f)) {
                actions.push_back(std::move(action));
            }
            ImGui::End();
        });
    }

    // The actions of the frames that clicked the widget; none when it was not found.
    std::optional<std::vector<ToolbarAction>> click(std::initializer_list<const char*> path,
                                                    const char* label) {
        // The widget is looked up in the "toolbar" window by its ID path and label. Nothing comes
        // back if it is not there.
        const auto at = pointer.find("toolbar", testing::Pointer::widget_id(path, label));
        if (!at) return std::nullopt;
        // Cleared before the click, so only the click's own frames count.
        actions.clear();
        pointer.click(*at);
        return actions;
    }

    HeadlessGui gui;
    shell::Localizer localizer = shell::build_localizer(shell::Language::En);
    ReceptionOptions options;
    bool receiving = false;
    bool has_lines = false;
    std::vector<ToolbarAction> actions;
    // The Pointer runs its frames through this fixture's `frame`, so the toolbar is drawn in every
    // frame it uses.
    testing::Pointer pointer{[this](const std::function<void(Frame&)>& p) { return frame(p); }};
};

TEST_F(ToolbarPanel, ButtonsReturnTheirActionsAndDisabledOnesNothing) {
    struct Case {
        bool receiving, has_lines;
        const char* group;
        const char* label;
        std::vector<ToolbarAction> expected;
    };
    // Stop while not receiving and Save without lines are disabled, so clicking them returns no
    // action. The nudges carry the steps drawn on their buttons: 16 or 128 pixels of phase, 5 or
    // 50 ppm of slant.
    const Case cases[] = {
        {false, false, "toolbar-run", "Start", {Start{}}},
        {false, false, "toolbar-run", "Clear", {Clear{}}},
        {false, false, "toolbar-run", "Stop", {}},
        {true, false, "toolbar-run", "Stop", {Stop{}}},
        {false, false, "toolbar-save", "Save", {}},
        {false, true, "toolbar-save", "Save", {Save{}}},
        {false, false, "toolbar-phase", "◀◀", {NudgePhase{-128}}},
        {false, false, "toolbar-phase", "▶", {NudgePhase{16}}},
        {false, false, "toolbar-slant", "◀", {NudgeSlant{-5.0}}},
        {false, false, "toolbar-slant", "▶▶", {NudgeSlant{50.0}}},
    };
    for (const Case& c : cases) {
        receiving = c.receiving;
        has_lines = c.has_lines;
        // One frame is drawn with the case's flags before the click, so the buttons are already
        // enabled or disabled to match.
        frame();
        EXPECT_EQ(click({"toolbar", c.group}, c.label), c.expected) << c.group << " " << c.label;
    }
}

TEST_F(ToolbarPanel, OptionsComeBackAsTheOperatorLeftThem) {
    // SetOptions carries the whole options structure with `inverted` flipped, not the single flag.
    ReceptionOptions inverted = options;
    inverted.inverted = true;
    EXPECT_EQ(click({"toolbar", "toolbar-options", "action-invert"}, "Invert"),
              std::vector<ToolbarAction>{SetOptions{inverted}});

    // The IOC combo is found under the "toolbar-format" group by its hidden "##ioc" label.
    const auto combo = pointer.find(
        "toolbar", testing::Pointer::widget_id({"toolbar", "toolbar-format"}, "##ioc"));
    ASSERT_TRUE(combo);
    const auto choose = [&](const char* label) {
        actions.clear();
        pointer.click(*combo);
        // Dear ImGui opens a combo's list as a popup window named "##Combo_00". The choice is
        // clicked inside it.
        EXPECT_TRUE(pointer.click_in("##Combo_00", {"##Combo_00"}, label)) << label;
        return actions;
    };
    ReceptionOptions ioc288 = options;
    ioc288.ioc = wefax::Ioc::Ioc288;
    EXPECT_EQ(choose("IOC 288"), std::vector<ToolbarAction>{SetOptions{ioc288}});
    // show_ioc_choices flags a change only for an IOC other than the current one, so choosing IOC
    // 576 again returns no action.
    EXPECT_EQ(choose("IOC 576"), std::vector<ToolbarAction>{}) << "the IOC shown: no change";
}

}  // namespace
}  // namespace app
