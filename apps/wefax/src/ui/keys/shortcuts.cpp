/*
 * Holds one table of key presses, the text menus show for them and the actions they trigger.
 * shortcut_actions turns each key press of a frame into the action of the first matching entry,
 * keeping their order and dropping Stop when it is not offered. shortcut_text searches the same
 * table for the text shown beside a menu or toolbar action.
 */
#include "ui/keys/shortcuts.hpp"

#include <algorithm>

namespace app {

std::span<const Shortcut> shortcuts() {
    using namespace menu_action;
    namespace tb = toolbar_action;
    // A function-local static, built once on first call; the returned span points into it for the
    // rest of the program.
    static const std::vector<Shortcut> table{
        {{Key::O, true, false}, "Ctrl+O", MenuAction{OpenRecording{}}},
        {{Key::S, true, false}, "Ctrl+S", MenuAction{SaveChart{}}},
        {{Key::Q, true, false}, "Ctrl+Q", MenuAction{Quit{}}},
        {{Key::F1, false, false}, "F1", MenuAction{OpenManual{}}},
        {{Key::Plus, true, false}, "Ctrl++", MenuAction{ZoomIn{}}},
        {{Key::Minus, true, false}, "Ctrl+-", MenuAction{ZoomOut{}}},
        {{Key::Zero, true, false}, "Ctrl+0", MenuAction{ZoomReset{}}},
        {{Key::One, true, false}, "Ctrl+1", MenuAction{ShowView{MainView::Strip}}},
        {{Key::Two, true, false}, "Ctrl+2", MenuAction{ShowView{MainView::Chart}}},
        {{Key::Three, true, false}, "Ctrl+3", MenuAction{ShowView{MainView::Folder}}},
        {{Key::F5, false, false}, "F5", ToolbarAction{tb::Start{}}},
        {{Key::F5, false, true}, "Shift+F5", ToolbarAction{tb::Stop{}}},
        {{Key::L, true, false}, "Ctrl+L", ToolbarAction{tb::Clear{}}},
    };
    return table;
}

namespace {

bool matches(const KeyPress& wanted, const KeyPress& pressed) {
    // Shift must agree except for Plus, so Ctrl+= and Ctrl+Shift+= both zoom in, while for F5 the
    // Shift flag picks Stop over Start.
    return wanted.key == pressed.key && wanted.ctrl == pressed.ctrl &&
           (wanted.shift == pressed.shift || wanted.key == Key::Plus);
}

template <typename Action>
std::optional<std::string_view> text_of(const Action& action) {
    for (const Shortcut& shortcut : shortcuts()) {
        // Only entries holding the same alternative, MenuAction or ToolbarAction, are compared, so
        // a menu action never matches a toolbar entry.
        if (const auto* held = std::get_if<Action>(&shortcut.action); held && *held == action) {
            return shortcut.text;
        }
    }
    return std::nullopt;
}

}  // namespace

std::vector<ShortcutAction> shortcut_actions(std::span<const KeyPress> keys, bool stop_offered) {
    std::vector<ShortcutAction> actions;
    for (const KeyPress& pressed : keys) {
        // The first match wins, so table order decides between entries matching the same press.
        const auto found = std::ranges::find_if(
            shortcuts(), [&](const Shortcut& shortcut) { return matches(shortcut.keys, pressed); });
        if (found == shortcuts().end()) continue;
        const auto* toolbar = std::get_if<ToolbarAction>(&found->action);
        // Shift+F5 matches only the Stop entry, so while Stop is not offered the press yields
        // nothing rather than Start.
        if (toolbar && std::holds_alternative<toolbar_action::Stop>(*toolbar) && !stop_offered) {
            continue;
        }
        actions.push_back(found->action);
    }
    return actions;
}

std::optional<std::string_view> shortcut_text(const MenuAction& action) { return text_of(action); }

std::optional<std::string_view> shortcut_text(const ToolbarAction& action) {
    // The toolbar's Save has no entry of its own and shows the Ctrl+S of the menu's SaveChart.
    if (std::holds_alternative<toolbar_action::Save>(action)) {
        return text_of(MenuAction{menu_action::SaveChart{}});
    }
    return text_of(action);
}

}  // namespace app
