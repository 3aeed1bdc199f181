#pragma once

// The keyboard shortcuts: one table of keys and what they do, read by the key handling of the
// per-frame update and by the menus and tooltips that show the keys.

#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/window.hpp"
#include "ui/menu/menu_bar.hpp"
#include "ui/view/toolbar.hpp"

namespace app {

using ShortcutAction = std::variant<MenuAction, ToolbarAction>;

struct Shortcut {
    KeyPress
        keys;  // for Key::Plus, Shift may be held or not: it is the shifted "=" on many keyboards
    std::string_view text;  // as menus and tooltips show it, in both languages
    ShortcutAction action;
};

// Every shortcut, in the order the keys are looked up.
std::span<const Shortcut> shortcuts();

// The actions of the keys pressed in a frame, in order. Stop is left out while it is not offered
// (no reception in progress), as its button is then disabled.
std::vector<ShortcutAction> shortcut_actions(std::span<const KeyPress> keys, bool stop_offered);

// The shortcut shown beside an action, if it has one; the toolbar's Save is the menu's Save Chart.
std::optional<std::string_view> shortcut_text(const MenuAction& action);
std::optional<std::string_view> shortcut_text(const ToolbarAction& action);

}  // namespace app
