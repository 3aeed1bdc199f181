/*
 * Connects the application's state to the menu bar in both directions. menu_view copies the device
 * labels, the chosen device, the scale, the reception options, auto-save and the current view, and
 * build_menu_model hands that copy to the menu bar's builder. apply_menu_action passes the frame's
 * chosen action through std::visit. Each case either changes a field of the application directly
 * or calls into device choice, chart saving, the desktop or recording opening. When the manual or
 * a folder cannot be opened, the reason goes to the status message.
 */
#include "main/menus.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "main/app.hpp"
#include "main/chart_saving.hpp"
#include "main/manual.hpp"
#include "shell/log.hpp"
#include "shell/overloaded.hpp"
#include "shell/utf8.hpp"
#include "worker/lifecycle.hpp"

namespace app {
namespace {

using shell::Overloaded;

// Keeps the scale within [0.5, 3.0]: zooming in from 2.95 gives 3.05, which is clamped to 3.0.
float clamp_scale(float scale) { return std::min(std::max(scale, MIN_UI_SCALE), MAX_UI_SCALE); }

}  // namespace

MenuView menu_view(const WefaxApp& app) {
    std::vector<std::string> labels;
    for (const audio::InputDevice& device : app.audio_state.devices) labels.push_back(device.label);
    std::optional<std::string> chosen;
    // Left empty while no device is chosen. The label set here is what SelectDevice later matches
    // against.
    if (app.audio_state.chosen_device) chosen = app.audio_state.chosen_device->label;
    MenuView view{.localizer = app.localizer,
                  .device_labels = std::move(labels),
                  .chosen_device = std::move(chosen),
                  .ui_scale = app.ui_scale,
                  .reception = app.reception,
                  .auto_save = app.auto_save,
                  .main_view = app.main_view};
    return view;
}

std::vector<Menu> build_menu_model(const WefaxApp& app) { return build_menu_model(menu_view(app)); }

std::string manual_url(const char* variable, std::string bundled) {
    if (variable != nullptr) {
        const std::string_view text(variable);
        bool valid = true;
        bool has_content = false;
        // Walks the value one UTF-8 sequence at a time. A single invalid sequence rejects the
        // whole value, and so does a value made only of white space such as "  "; both cases fall
        // back to `bundled`.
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
    return bundled;
}

void apply_menu_action(WefaxApp& app, const MenuAction& action) {
    using namespace menu_action;
    AudioState& audio = app.audio_state;
    std::visit(
        Overloaded{
            [&](const SelectDevice& select) {
                // Devices are matched by label, so a label that is no longer in the list does
                // nothing.
                const auto found =
                    std::find_if(audio.devices.begin(), audio.devices.end(),
                                 [&](const auto& device) { return device.label == select.label; });
                if (found == audio.devices.end()) return;
                // The device in use is not restarted; without capture (a fault, a recording)
                // choosing a device always starts it.
                if (audio.capture_stream && audio.chosen_device && *audio.chosen_device == *found)
                    return;
                choose_live_device(audio, *found, ListenClock::now());
            },
            [&](const SetLanguage& set) {
                // The localizer is rebuilt only when the language actually changes.
                if (app.localizer.language == set.language) return;
                app.localizer = shell::build_localizer(set.language);
            },
            [&](const ToggleOption& toggle) {
                // toggle.flag points to a member of the reception settings, so one action kind
                // serves every option. The new settings are pushed to the audio session at once.
                app.reception.*toggle.flag = !(app.reception.*toggle.flag);
                push_session_settings(audio, app.reception);
            },
            [&](const ToggleAutoSave&) { app.auto_save = !app.auto_save; },
            [&](const SaveChart&) { request_save_chart(app); },
            [&](const OpenManual&) {
                // When the environment variable holds usable text, it replaces the bundled
                // manual's address.
                const auto opened = app.desktop->open_url(manual_url(
                    std::getenv("VELMARIS_MANUAL_URL"), bundled_manual_url(running_program())));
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
                    // For the configuration, the folder that holds the settings file is opened; a
                    // bare file name with no parent is passed on as it is.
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
            [&](const OpenRecording&) { begin_open_recording(app); },
            [&](const ShowView& show) { app.main_view = show.view; },
        },
        action);
}

}  // namespace app
