#include "ui/menu/menu_bar.hpp"

#include <imgui.h>

#include <cmath>
#include <string_view>

#include "platform/fonts.hpp"
#include "ui/keys/shortcuts.hpp"

namespace app {
namespace {

MenuItem command(const shell::Localizer& localizer, std::string_view key, MenuAction action) {
    return {menu_item::Command{shell::translate(localizer, key), std::move(action)}};
}

MenuItem toggle(std::string label, MenuAction action, bool checked) {
    return {menu_item::Toggle{std::move(label), std::move(action), checked}};
}

MenuItem separator() { return {menu_item::Separator{}}; }

// The label as ImGui must be given it to draw it whole: ImGui ends the shown text at "##" (the
// rest is an id), and device labels are the system's and may hold one. A zero-width glyph that the
// atlas always holds goes between every two number signs.
std::string shown_label(std::string_view label) {
    std::string shown;
    shown.reserve(label.size());
    for (std::size_t i = 0; i < label.size(); ++i) {
        shown += label[i];
        if (label[i] == '#' && i + 1 < label.size() && label[i + 1] == '#') {
            shown += ZERO_WIDTH_SEPARATOR_UTF8;
        }
    }
    return shown;
}

// ui_scale in per cent, rounded half away from zero in single precision.
float zoom_percent(float ui_scale) { return std::round(ui_scale * 100.0F); }

}  // namespace

bool menu_item::Submenu::operator==(const Submenu&) const = default;

std::vector<MenuItem> build_view_switch(const MenuView& view) {
    std::vector<MenuItem> items;
    for (const auto& [main_view, key] : {std::pair{MainView::Strip, "menu-view-strip"},
                                         std::pair{MainView::Chart, "menu-view-chart"},
                                         std::pair{MainView::Folder, "menu-view-folder"}}) {
        items.push_back(toggle(shell::translate(view.localizer, key),
                               menu_action::ShowView{main_view}, view.main_view == main_view));
    }
    return items;
}

std::vector<Menu> build_menu_model(const MenuView& view) {
    const shell::Localizer& loc = view.localizer;
    using namespace menu_action;

    std::vector<MenuItem> devices;
    for (const std::string& label : view.device_labels) {
        const bool checked = view.chosen_device && *view.chosen_device == label;
        devices.push_back(toggle(label, SelectDevice{label}, checked));
    }
    if (devices.empty()) {
        devices.push_back({menu_item::Disabled{shell::translate(loc, "status-no-audio")}});
    }
    std::vector<MenuItem> languages{
        toggle(LANGUAGE_NAME_EN, SetLanguage{shell::Language::En},
               loc.language == shell::Language::En),
        toggle(LANGUAGE_NAME_JA, SetLanguage{shell::Language::Ja},
               loc.language == shell::Language::Ja),
    };

    std::vector<Menu> menus;
    menus.push_back({shell::translate(loc, "menu-file"),
                     {command(loc, "menu-open-recording", OpenRecording{}),
                      command(loc, "action-save-chart", SaveChart{}), separator(),
                      command(loc, "menu-open-received", OpenFolder{false}),
                      command(loc, "menu-open-config", OpenFolder{true}), separator(),
                      command(loc, "menu-quit", Quit{})}});
    std::vector<MenuItem> view_items = build_view_switch(view);
    view_items.push_back(separator());
    view_items.push_back(command(loc, "menu-zoom-in", ZoomIn{}));
    view_items.push_back(command(loc, "menu-zoom-out", ZoomOut{}));
    view_items.push_back({menu_item::Command{
        shell::translate_args(loc, "menu-zoom-reset", {{"percent", zoom_percent(view.ui_scale)}}),
        ZoomReset{}}});
    menus.push_back({shell::translate(loc, "menu-view"), std::move(view_items)});
    std::vector<MenuItem> settings{
        {menu_item::Submenu{shell::translate(loc, "input-device"), std::move(devices)}},
        separator()};
    for (const FlagOption& option : FLAG_OPTIONS) {
        if (option.panel != OptionPanel::SettingsMenu) continue;
        settings.push_back(toggle(shell::translate(loc, option.label_key),
                                  ToggleOption{option.flag}, view.reception.*option.flag));
    }
    settings.push_back(
        toggle(shell::translate(loc, "action-auto-save"), ToggleAutoSave{}, view.auto_save));
    settings.push_back(separator());
    settings.push_back(
        {menu_item::Submenu{shell::translate(loc, "menu-language"), std::move(languages)}});
    menus.push_back({shell::translate(loc, "menu-settings"), std::move(settings)});
    menus.push_back(
        {shell::translate(loc, "menu-help"), {command(loc, "menu-manual", OpenManual{})}});
    return menus;
}

namespace {

// The bar and the menus it opens; each level stores a chosen entry's action into its slot, so
// the last one chosen in the frame wins.
void show_top_menu_items(const Menu& menu, std::optional<MenuAction>& slot) {
    if (auto chosen = show_menu_items(menu.items)) slot = std::move(chosen);
}

void show_submenu_items(std::span<const MenuItem> items, std::optional<MenuAction>& result) {
    if (auto chosen = show_menu_items(items)) result = std::move(chosen);
}

void show_top_menus(std::span<const Menu> menus, std::optional<MenuAction>& slot) {
    int index = 0;
    for (const Menu& menu : menus) {
        ImGui::PushID(index++);
        if (ImGui::BeginMenu(shown_label(menu.label).c_str())) {
            show_top_menu_items(menu, slot);
            ImGui::EndMenu();
        }
        ImGui::PopID();
    }
}

// Toggles straight on the bar, right-aligned; the one checked is highlighted.
void show_bar_items(std::span<const MenuItem> items, std::optional<MenuAction>& slot) {
    const ImGuiStyle& style = ImGui::GetStyle();
    float width = 0.0F;
    for (const MenuItem& item : items) {
        if (const auto* t = std::get_if<menu_item::Toggle>(&item.kind)) {
            width +=
                ImGui::CalcTextSize(shown_label(t->label).c_str()).x + style.ItemSpacing.x * 2.0F;
        }
    }
    const float right = ImGui::GetWindowContentRegionMax().x;
    if (right - width > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(right - width);
    // The labels differ from each other, so they are the ids.
    ImGui::PushID("bar-items");
    for (const MenuItem& item : items) {
        if (const auto* t = std::get_if<menu_item::Toggle>(&item.kind)) {
            const std::string label = shown_label(t->label);
            const auto keys = shortcut_text(t->action);
            if (ImGui::Selectable(label.c_str(), t->checked, ImGuiSelectableFlags_None,
                                  ImVec2(ImGui::CalcTextSize(label.c_str()).x, 0.0F))) {
                slot = t->action;
            }
            if (keys && ImGui::IsItemHovered()) {
                ImGui::SetTooltip("%.*s", static_cast<int>(keys->size()), keys->data());
            }
            ImGui::SameLine();
        }
    }
    ImGui::PopID();
}

void show_menu_bar(std::span<const Menu> menus, std::span<const MenuItem> bar_items,
                   std::optional<MenuAction>& slot) {
    // The bar's own opaque background covers the whole window: its window background would be
    // a second blended pass of every frame that nobody sees.
    ImGui::SetNextWindowBgAlpha(0.0F);
    if (ImGui::BeginMainMenuBar()) {
        show_top_menus(menus, slot);
        show_bar_items(bar_items, slot);
        ImGui::EndMainMenuBar();
    }
}

}  // namespace

std::optional<MenuAction> show_menu_bar_panel(std::span<const Menu> menus,
                                              std::span<const MenuItem> bar_items) {
    std::optional<MenuAction> chosen;
    show_menu_bar(menus, bar_items, chosen);
    return chosen;
}

std::optional<MenuAction> show_menu_items(std::span<const MenuItem> items) {
    std::optional<MenuAction> result;
    int index = 0;
    for (const MenuItem& item : items) {
        // Indexed ids: device labels may repeat, and equal labels must stay distinct widgets.
        ImGui::PushID(index++);
        if (std::holds_alternative<menu_item::Separator>(item.kind)) {
            ImGui::Separator();
        } else if (const auto* c = std::get_if<menu_item::Command>(&item.kind)) {
            // MenuItem closes the menu that holds it (and its parents) on a click. The shortcut
            // texts are literals, so their views end in a null.
            const auto keys = shortcut_text(c->action);
            if (ImGui::MenuItem(shown_label(c->label).c_str(), keys ? keys->data() : nullptr)) {
                result = c->action;
            }
        } else if (const auto* t = std::get_if<menu_item::Toggle>(&item.kind)) {
            // Drawn from the model's flag: the click itself changes no option.
            const auto keys = shortcut_text(t->action);
            if (ImGui::MenuItem(shown_label(t->label).c_str(), keys ? keys->data() : nullptr,
                                t->checked)) {
                result = t->action;
            }
        } else if (const auto* d = std::get_if<menu_item::Disabled>(&item.kind)) {
            ImGui::MenuItem(shown_label(d->label).c_str(), nullptr, false, false);
        } else if (const auto* sub = std::get_if<menu_item::Submenu>(&item.kind)) {
            if (ImGui::BeginMenu(shown_label(sub->label).c_str())) {
                show_submenu_items(sub->items, result);
                ImGui::EndMenu();
            }
        }
        ImGui::PopID();
    }
    return result;
}

}  // namespace app
