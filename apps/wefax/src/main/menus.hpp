#pragma once

// The menu bar: a model rebuilt from the application on every frame, drawn with ImGui, and the
// one action chosen in a frame, carried out after all panels are drawn.

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "shell/i18n.hpp"

namespace app {

class WefaxApp;

namespace menu_action {
struct SelectDevice {
    std::string label;
    bool operator==(const SelectDevice&) const = default;
};
struct SetLanguage {
    shell::Language language;
    bool operator==(const SetLanguage&) const = default;
};
struct ToggleInferLpm {
    bool operator==(const ToggleInferLpm&) const = default;
};
struct ToggleNarrowShift {
    bool operator==(const ToggleNarrowShift&) const = default;
};
struct ToggleAutoSave {
    bool operator==(const ToggleAutoSave&) const = default;
};
struct SaveChart {
    bool operator==(const SaveChart&) const = default;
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
}  // namespace menu_action

using MenuAction = std::variant<menu_action::SelectDevice, menu_action::SetLanguage,
                                menu_action::ToggleInferLpm, menu_action::ToggleNarrowShift,
                                menu_action::ToggleAutoSave, menu_action::SaveChart,
                                menu_action::OpenManual, menu_action::ZoomIn, menu_action::ZoomOut,
                                menu_action::ZoomReset, menu_action::OpenFolder, menu_action::Quit>;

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

inline constexpr float ZOOM_STEP = 0.1F;
inline constexpr float MIN_UI_SCALE = 0.5F;
inline constexpr float MAX_UI_SCALE = 3.0F;
// Overridden by "VELMARIS_MANUAL_URL" when that holds more than white space.
inline constexpr const char* MANUAL_URL = "https://velmaris.example/wefax/manual/";

// File, View, Settings and Help, from the live state of the application; changes nothing.
// The language menu names each language in itself, in every interface language.
inline constexpr const char* LANGUAGE_NAME_EN = "English";
inline constexpr const char* LANGUAGE_NAME_JA = "日本語";

std::vector<Menu> build_menu_model(const WefaxApp& app);

// Draws ImGui's main menu bar with the model; a chosen entry replaces the content of `slot`.
void show_menu_bar(std::span<const Menu> menus, std::optional<MenuAction>& slot);
void show_top_menus(std::span<const Menu> menus, std::optional<MenuAction>& slot);
void show_top_menu_items(const Menu& menu, std::optional<MenuAction>& slot);
void show_submenu_items(std::span<const MenuItem> items, std::optional<MenuAction>& result);
// Draws the items; the action of the last entry chosen in this frame, if any.
std::optional<MenuAction> show_menu_items(std::span<const MenuItem> items);

// The address of the manual: the variable's value unchanged when it is valid UTF-8 and holds
// something besides white space, otherwise MANUAL_URL. `variable` is the raw environment value.
std::string manual_url(const char* variable);

// Carries out one chosen action on the application.
void apply_menu_action(WefaxApp& app, const MenuAction& action);

}  // namespace app
