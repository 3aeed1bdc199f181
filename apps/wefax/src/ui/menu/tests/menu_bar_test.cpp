// The menus on their own: the model built from a view, and the action an entry returns when it
// is clicked on a headless GUI.

#include "ui/menu/menu_bar.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <vector>

#include "platform/headless.hpp"
#include "ui/tests/pointer.hpp"

namespace app {
namespace {

using namespace menu_action;

// Checks that the model mirrors the view: a repeated device label, the zoom percent in the reset
// label, and the checks of the Settings options.
TEST(MenuModel, SettingsFollowTheView) {
    const shell::Localizer localizer = shell::build_localizer(shell::Language::En);
    ReceptionOptions reception;
    reception.infer_lines_per_minute = false;
    reception.narrow_shift = true;
    const MenuView view{.localizer = localizer,
                        .device_labels = {"Card A", "Card B", "Card A"},
                        .chosen_device = "Card A",
                        .ui_scale = 1.1F,
                        .reception = reception,
                        .auto_save = false};
    const std::vector<Menu> menus = build_menu_model(view);
    ASSERT_EQ(menus.size(), 4u);
    // ui_scale 1.1 times 100 rounds to 110, shown in the last entry of the View menu.
    EXPECT_EQ(menus[1].items.back(),
              (MenuItem{menu_item::Command{"Reset Zoom (110%)", ZoomReset{}}}));
    const Menu& settings = menus[2];
    // Seven items means two SettingsMenu flag options, sitting between the separator at 1 and
    // auto-save at 4, then a separator and the language submenu.
    ASSERT_EQ(settings.items.size(), 7u);
    // Equal labels are both checked while one of them is chosen.
    EXPECT_EQ(settings.items[0],
              (MenuItem{menu_item::Submenu{
                  "Input device",
                  {{menu_item::Toggle{"Card A", SelectDevice{"Card A"}, true}},
                   {menu_item::Toggle{"Card B", SelectDevice{"Card B"}, false}},
                   {menu_item::Toggle{"Card A", SelectDevice{"Card A"}, true}}}}}));
    EXPECT_EQ(
        settings.items[2],
        (MenuItem{menu_item::Toggle{
            "Detect Line Rate", ToggleOption{&ReceptionOptions::infer_lines_per_minute}, false}}));
    EXPECT_EQ(settings.items[3],
              (MenuItem{menu_item::Toggle{"Narrow Shift (±150 Hz)",
                                          ToggleOption{&ReceptionOptions::narrow_shift}, true}}));
    EXPECT_EQ(settings.items[4],
              (MenuItem{menu_item::Toggle{"Save Charts Automatically", ToggleAutoSave{}, false}}));
}

// A list of entries drawn in a window of its own, the way an open menu draws them.
class MenuItems : public ::testing::Test {
  protected:
    // Each frame draws the items in a fixed 400x300 window at the origin and records every entry's
    // id, computed under the same index id that show_menu_items pushes, so the pointer can locate
    // an entry; any returned action is appended to chosen.
    Frame::Commands frame(const std::function<void(Frame&)>& prepare = {}) {
        return gui.run_frame([&](Frame& f) {
            if (prepare) prepare(f);
            ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
            ImGui::SetNextWindowSize(ImVec2(400.0F, 300.0F));
            ImGui::Begin("items", nullptr, ImGuiWindowFlags_NoDecoration);
            ids.clear();
            for (std::size_t i = 0; i < items.size(); ++i) {
                ImGui::PushID(static_cast<int>(i));  // as show_menu_items does for each entry
                // An entry with no label, such as the separator, gets the id of the empty string
                // under its index.
                ids.push_back(ImGui::GetID(label_of(items[i]).c_str()));
                ImGui::PopID();
            }
            if (auto action = show_menu_items(items)) chosen.push_back(std::move(*action));
            ImGui::End();
        });
    }

    // The requires-expression reads label from the alternatives that have one and gives an empty
    // string for the rest.
    static std::string label_of(const MenuItem& item) {
        return std::visit(
            [](const auto& kind) -> std::string {
                if constexpr (requires { kind.label; }) {
                    return kind.label;
                } else {
                    return "";
                }
            },
            item.kind);
    }

    // What clicking the entry at `index` returned, in every frame of the click.
    std::vector<MenuAction> click(std::size_t index) {
        // One frame first, so that ids is filled and the window exists before the entry is looked
        // up.
        frame();
        const auto at = pointer.find("items", ids.at(index));
        EXPECT_TRUE(at) << index;
        // Cleared after the lookup frame, so only actions from the frames of the click itself are
        // returned.
        chosen.clear();
        if (at) pointer.click(*at);
        return chosen;
    }

    HeadlessGui gui;
    std::vector<MenuItem> items{
        {menu_item::Command{"Quit", Quit{}}},
        {menu_item::Separator{}},
        {menu_item::Toggle{"Detect Line Rate",
                           ToggleOption{&ReceptionOptions::infer_lines_per_minute}, true}},
        {menu_item::Disabled{"No input device"}},
    };
    std::vector<ImGuiID> ids;
    std::vector<MenuAction> chosen;
    // The pointer runs its frames through frame(), so every frame of a click also collects
    // actions.
    testing::Pointer pointer{[this](const std::function<void(Frame&)>& p) { return frame(p); }};
};

TEST_F(MenuItems, AClickedEntryReturnsItsActionOnceAndADisabledOneNothing) {
    // A single element shows the action comes back once over all frames of the click, not once per
    // frame.
    EXPECT_EQ(click(0), std::vector<MenuAction>{Quit{}});
    // A toggle returns its action; whether the option changes is left to whoever carries the
    // action out.
    EXPECT_EQ(click(2),
              std::vector<MenuAction>{ToggleOption{&ReceptionOptions::infer_lines_per_minute}});
    // The disabled entry is found by id yet returns nothing when clicked.
    EXPECT_EQ(click(3), std::vector<MenuAction>{});
}

}  // namespace
}  // namespace app
