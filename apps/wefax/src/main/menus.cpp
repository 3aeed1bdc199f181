#include "main/menus.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "main/app.hpp"
#include "main/chart_saving.hpp"
#include "platform/fonts.hpp"
#include "shell/log.hpp"
#include "shell/overloaded.hpp"
#include "shell/utf8.hpp"
#include "worker/lifecycle.hpp"

namespace app {
namespace {

using shell::Overloaded;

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

float clamp_scale(float scale) { return std::min(std::max(scale, MIN_UI_SCALE), MAX_UI_SCALE); }

}  // namespace

bool menu_item::Submenu::operator==(const Submenu&) const = default;

std::vector<Menu> build_menu_model(const WefaxApp& app) {
    const shell::Localizer& loc = app.localizer;
    const AudioState& audio = app.audio_state;
    using namespace menu_action;

    std::vector<MenuItem> devices;
    for (const auto& device : audio.devices) {
        const bool checked = audio.chosen_device && audio.chosen_device->label == device.label;
        devices.push_back(toggle(device.label, SelectDevice{device.label}, checked));
    }
    if (devices.empty()) {
        devices.push_back({menu_item::Disabled{shell::translate(loc, "status-no-audio")}});
    }
    std::vector<MenuItem> languages{
        toggle(LANGUAGE_NAME_EN, SetLanguage{shell::Language::En}, loc.language == shell::Language::En),
        toggle(LANGUAGE_NAME_JA, SetLanguage{shell::Language::Ja}, loc.language == shell::Language::Ja),
    };

    std::vector<Menu> menus;
    menus.push_back({shell::translate(loc, "menu-file"),
                     {command(loc, "action-save-chart", SaveChart{}), separator(),
                      command(loc, "menu-open-received", OpenFolder{false}),
                      command(loc, "menu-open-config", OpenFolder{true}), separator(),
                      command(loc, "menu-quit", Quit{})}});
    menus.push_back(
        {shell::translate(loc, "menu-view"),
         {command(loc, "menu-zoom-in", ZoomIn{}),
          command(loc, "menu-zoom-out", ZoomOut{}),
          {menu_item::Command{shell::translate_args(loc, "menu-zoom-reset",
                                                    {{"percent", zoom_percent(app.ui_scale)}}),
                              ZoomReset{}}}}});
    menus.push_back(
        {shell::translate(loc, "menu-settings"),
         {{menu_item::Submenu{shell::translate(loc, "input-device"), std::move(devices)}},
          separator(),
          toggle(shell::translate(loc, "action-infer-lpm"), ToggleInferLpm{},
                 app.reception.infer_lines_per_minute),
          toggle(shell::translate(loc, "action-narrow-shift"), ToggleNarrowShift{},
                 app.reception.narrow_shift),
          toggle(shell::translate(loc, "action-auto-save"), ToggleAutoSave{}, app.auto_save),
          separator(),
          {menu_item::Submenu{shell::translate(loc, "menu-language"), std::move(languages)}}}});
    menus.push_back(
        {shell::translate(loc, "menu-help"), {command(loc, "menu-manual", OpenManual{})}});
    return menus;
}

void show_menu_bar(std::span<const Menu> menus, std::optional<MenuAction>& slot) {
    if (ImGui::BeginMainMenuBar()) {
        show_top_menus(menus, slot);
        ImGui::EndMainMenuBar();
    }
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

void show_top_menu_items(const Menu& menu, std::optional<MenuAction>& slot) {
    if (auto chosen = show_menu_items(menu.items)) slot = std::move(chosen);
}

void show_submenu_items(std::span<const MenuItem> items, std::optional<MenuAction>& result) {
    if (auto chosen = show_menu_items(items)) result = std::move(chosen);
}

std::optional<MenuAction> show_menu_items(std::span<const MenuItem> items) {
    std::optional<MenuAction> result;
    int index = 0;
    for (const MenuItem& item : items) {
        // Indexed ids: device labels may repeat, and equal labels must stay distinct widgets.
        ImGui::PushID(index++);
        std::visit(Overloaded{
                       [](const menu_item::Separator&) { ImGui::Separator(); },
                       [&](const menu_item::Command& c) {
                           // MenuItem closes the menu that holds it (and its parents) on a click.
                           if (ImGui::MenuItem(shown_label(c.label).c_str())) result = c.action;
                       },
                       [&](const menu_item::Toggle& t) {
                           // Drawn from the model's flag: the click itself changes no option.
                           if (ImGui::MenuItem(shown_label(t.label).c_str(), nullptr, t.checked)) {
                               result = t.action;
                           }
                       },
                       [](const menu_item::Disabled& d) {
                           ImGui::MenuItem(shown_label(d.label).c_str(), nullptr, false, false);
                       },
                       [&](const menu_item::Submenu& s) {
                           if (ImGui::BeginMenu(shown_label(s.label).c_str())) {
                               show_submenu_items(s.items, result);
                               ImGui::EndMenu();
                           }
                       },
                   },
                   item.kind);
        ImGui::PopID();
    }
    return result;
}

std::string manual_url(const char* variable) {
    if (variable != nullptr) {
        const std::string_view text(variable);
        bool valid = true;
        bool has_content = false;
        for (std::size_t at = 0; at < text.size() && valid;) {
            const auto sequence = shell::utf8::next(text.substr(at));
            if (!sequence.code) {
                valid = false;
            } else if (!shell::utf8::is_white_space(*sequence.code)) {
                has_content = true;
            }
            at += sequence.length;
        }
        if (valid && has_content) return std::string(text);
    }
    return MANUAL_URL;
}

void apply_menu_action(WefaxApp& app, const MenuAction& action) {
    using namespace menu_action;
    AudioState& audio = app.audio_state;
    std::visit(
        Overloaded{
            [&](const SelectDevice& select) {
                const auto found =
                    std::find_if(audio.devices.begin(), audio.devices.end(),
                                 [&](const auto& device) { return device.label == select.label; });
                if (found == audio.devices.end()) return;
                // The device in use is not restarted; one chosen but left idle by a failed start
                // is tried again, since choosing it is all the user can do after a fault.
                const bool idle = !audio.capture_stream && !audio.file_worker;
                if (audio.chosen_device && *audio.chosen_device == *found && !idle) return;
                audio.chosen_device = *found;
                restart_reception(audio, *found);
                if (!audio.capture_stream && audio.worker_error) {
                    std::string text = format_worker_error(*audio.worker_error);
                    shell::log_line(text);
                    app.status_message = std::move(text);
                }
            },
            [&](const SetLanguage& set) {
                if (app.localizer.language == set.language) return;
                app.localizer = shell::build_localizer(set.language);
            },
            [&](const ToggleInferLpm&) {
                app.reception.infer_lines_per_minute = !app.reception.infer_lines_per_minute;
                push_session_settings(audio, app.reception);
            },
            [&](const ToggleNarrowShift&) {
                app.reception.narrow_shift = !app.reception.narrow_shift;
                push_session_settings(audio, app.reception);
            },
            [&](const ToggleAutoSave&) { app.auto_save = !app.auto_save; },
            [&](const SaveChart&) { request_save_chart(app); },
            [&](const OpenManual&) {
                const auto opened =
                    app.desktop->open_url(manual_url(std::getenv("VELMARIS_MANUAL_URL")));
                if (!opened) {
                    app.status_message =
                        fmt::format("{}: {}", shell::translate(app.localizer, "error-open-manual"),
                                    opened.error().message());
                }
            },
            [&](const ZoomIn&) { app.ui_scale = clamp_scale(app.ui_scale + ZOOM_STEP); },
            [&](const ZoomOut&) { app.ui_scale = clamp_scale(app.ui_scale - ZOOM_STEP); },
            [&](const ZoomReset&) { app.ui_scale = 1.0F; },
            [&](const OpenFolder& open) {
                std::filesystem::path folder = app.paths.received_dir;
                if (open.config) {
                    const std::filesystem::path config_file = app.paths.config_file;
                    folder =
                        config_file.has_parent_path() ? config_file.parent_path() : config_file;
                }
                const auto opened = app.desktop->open_folder(folder);
                if (!opened) {
                    app.status_message =
                        fmt::format("{}: {}", shell::translate(app.localizer, "error-open-folder"),
                                    opened.error().message());
                }
            },
            [&](const Quit&) { app.quit_requested = true; },
        },
        action);
}

}  // namespace app
