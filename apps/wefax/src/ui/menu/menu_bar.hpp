#pragma once

// The menu bar: a model rebuilt from a view of the application on every frame, drawn with ImGui,
// and the one action chosen in a frame, which the per-frame update carries out after all panels
// are drawn.

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "options/reception_options.hpp"
#include "options/view_options.hpp"
#include "shell/i18n.hpp"

namespace app {

namespace menu_action {
struct SelectDevice {
    std::string label;
    bool operator==(const SelectDevice&) const = default;
};
struct SetLanguage {
    shell::Language language;
    bool operator==(const SetLanguage&) const = default;
};
// Flips one of the on/off reception options of the Settings menu (FLAG_OPTIONS).
struct ToggleOption {
    bool ReceptionOptions::*flag;
    bool operator==(const ToggleOption&) const = default;
};
struct ToggleAutoSave {
    bool operator==(const ToggleAutoSave&) const = default;
};
struct SaveChart {
    bool operator==(const SaveChart&) const = default;
};
struct OpenRecording {
    bool operator==(const OpenRecording&) const = default;
};
struct OpenManual {
    bool operator==(const OpenManual&) const = default;
};
struct ZoomIn {
    bool operator==(const ZoomIn&) const = default;
};
struct ZoomOut {
    bool operator==(const ZoomOut&) const = default;
};
struct ZoomReset {
    bool operator==(const ZoomReset&) const = default;
};
struct OpenFolder {
    bool config;  // true: the configuration folder; false: the received-charts folder
    bool operator==(const OpenFolder&) const = default;
};
struct Quit {
    bool operator==(const Quit&) const = default;
};
// Shows the strip, the chart viewer or the folder of received charts.
struct ShowView {
    MainView view;
    bool operator==(const ShowView&) const = default;
};
}  // namespace menu_action

using MenuAction =
    std::variant<menu_action::SelectDevice, menu_action::SetLanguage, menu_action::ToggleOption,
                 menu_action::ToggleAutoSave, menu_action::SaveChart, menu_action::OpenManual,
                 menu_action::ZoomIn, menu_action::ZoomOut, menu_action::ZoomReset,
                 menu_action::OpenFolder, menu_action::Quit, menu_action::OpenRecording,
                 menu_action::ShowView>;

struct MenuItem;

namespace menu_item {
struct Submenu {
    std::string label;
    std::vector<MenuItem> items;
    bool operator==(const Submenu&) const;
};
struct Toggle {
    std::string label;
    MenuAction action;
    bool checked = false;
    bool operator==(const Toggle&) const = default;
};
struct Command {
    std::string label;
    MenuAction action;
    bool operator==(const Command&) const = default;
};
struct Disabled {
    std::string label;
    bool operator==(const Disabled&) const = default;
};
struct Separator {
    bool operator==(const Separator&) const = default;
};
}  // namespace menu_item

struct MenuItem {
    std::variant<menu_item::Submenu, menu_item::Toggle, menu_item::Command, menu_item::Disabled,
                 menu_item::Separator>
        kind;
    bool operator==(const MenuItem&) const = default;
};

struct Menu {
    std::string label;
    std::vector<MenuItem> items;
    bool operator==(const Menu&) const = default;
};

// The language menu names each language in itself, in every interface language.
inline constexpr const char* LANGUAGE_NAME_EN = "English";
inline constexpr const char* LANGUAGE_NAME_JA = "日本語";

// What the menus show of the application.
struct MenuView {
    const shell::Localizer& localizer;
    std::vector<std::string> device_labels;    // the listed input devices
    std::optional<std::string> chosen_device;  // label of the device in use
    float ui_scale = 1.0F;
    ReceptionOptions reception;  // the Settings menu's on/off options are checked from it
    bool auto_save = true;
    MainView main_view = MainView::Strip;
};

// File, View, Settings and Help, from the view; changes nothing.
std::vector<Menu> build_menu_model(const MenuView& view);

// The view switch at the right end of the menu bar: one entry per view, the one shown checked.
std::vector<MenuItem> build_view_switch(const MenuView& view);

// Draws ImGui's main menu bar with the model and, at its right end, `bar_items` (toggles, one
// click each); the action chosen in this frame, if any.
std::optional<MenuAction> show_menu_bar_panel(std::span<const Menu> menus,
                                              std::span<const MenuItem> bar_items = {});

// Draws the items; the action of the last entry chosen in this frame, if any.
std::optional<MenuAction> show_menu_items(std::span<const MenuItem> items);

}  // namespace app
