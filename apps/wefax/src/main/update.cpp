#include "main/update.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "main/app.hpp"
#include "main/chart_saving.hpp"
#include "main/folder_view.hpp"
#include "main/menus.hpp"
#include "main/open_recording.hpp"
#include "platform/window.hpp"
#include "shell/log.hpp"
#include "shell/overloaded.hpp"
#include "ui/keys/shortcuts.hpp"
#include "ui/menu/menu_bar.hpp"
#include "ui/strip/chart_strip.hpp"
#include "ui/view/toolbar.hpp"
#include "ui/viewer/chart_viewer.hpp"
#include "worker/lifecycle.hpp"

namespace app {
namespace {

constexpr std::chrono::milliseconds IDLE_REPAINT_INTERVAL{1000};
constexpr ImGuiWindowFlags PANEL_FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_NoBringToFrontOnFocus;

float bounded(float value, float bound) {
    return std::isnan(value) ? bound : std::min(value, bound);
}

void fit_window_to_monitor(WefaxApp& app, Frame& frame) {
    if (!frame.monitor_size) return;
    const ImVec2 size = fitted_window_size(*frame.monitor_size);
    if (size.x != DEFAULT_WINDOW_WIDTH || size.y != DEFAULT_WINDOW_HEIGHT) {
        frame.set_inner_size(size);
    }
    app.window_fitted = true;
}

void open_first_dropped_file(WefaxApp& app, const Frame& frame) {
    for (const DroppedFile& file : frame.dropped_files) {
        if (file.path) {
            open_recording(app, *file.path);
            return;
        }
    }
}

// A later start of the program hands over a recording, opened as a dropped one is, or only asks
// for the window; either way the window comes to the front.
void answer_later_starts(WefaxApp& app, Frame& frame) {
    if (!app.instance_listener) return;
    for (const InstanceRequest& request : app.instance_listener->take_requests()) {
        if (request.recording) {
            shell::log_line(
                fmt::format("a later start hands over {}", display_path(*request.recording)));
            frame.use_text(display_path(*request.recording));
            open_wav_file(app, *request.recording);
        } else {
            shell::log_line("a later start asks for the window");
        }
        frame.raise();
    }
}

void send_stop_after_fed_file(AudioState& audio) {
    if (audio.wav_stop_sent || !audio.file_worker) return;
    if (!audio.file_worker->is_finished()) return;
    audio.wav_stop_sent = true;
    request_stop(audio);
}

// A kept chart gives way to the next reception: the strip is emptied when that reception
// begins, and rows of any kind mean the strip already follows a newer one.
void let_go_of_kept_chart(WefaxApp& app, const SessionSnapshot& snapshot) {
    if (!app.kept_chart) return;
    const bool begun = is_receiving_state(snapshot.state);
    if (!snapshot.rows && !begun) return;
    if (!snapshot.rows) app.chart_strip.clear();
    app.kept_chart.reset();
}

void apply_snapshot(WefaxApp& app) {
    AudioState& audio = app.audio_state;
    std::optional<SessionSnapshot> taken = take_session_snapshot(audio);
    if (!taken) return;
    log_reception_start(audio, *taken);
    let_go_of_kept_chart(app, *taken);
    // The window's copy never holds rows: they go to the strip.
    if (!taken->rows) {
        audio.status = std::move(*taken);
        return;
    }
    RowUpdate rows = std::move(*taken->rows);
    taken->rows.reset();
    audio.status = std::move(*taken);
    append_strip_rows(app.chart_strip, std::move(rows));
}

void show_worker_error(WefaxApp& app) {
    if (!app.audio_state.status.error) return;
    std::string text = format_worker_error(*app.audio_state.status.error);
    if (app.status_message && *app.status_message == text) return;
    shell::log_line(text);
    app.status_message = std::move(text);
}

// Once a chart that ended by itself is saved, the session may listen for the next one (it
// decides, and does so only with automatic start on); the chart stays in the strip until that
// begins. A chart that could not be saved stays as it is.
void save_automatically(WefaxApp& app, const CompletedChart& chart) {
    AudioState& audio = app.audio_state;
    if (!save_chart(app, chart)) {
        decline_rearm(audio);
        audio.retry.held_by_unsaved_chart = true;
        return;
    }
    request_rearm(audio);
    const bool ended = is_ended_state(audio.status.state);
    if (ended) {
        app.kept_chart = KeptChart{DetectedFormat{chart.ioc, chart.lpm_index}, audio.status.state,
                                   audio.status.lines, audio.status.tuning_offset};
    }
}

// The shown texts that no message resource holds: the status message (paths of saved charts and
// dropped files, lines of the user's settings, device and worker errors) and the device labels.
void use_outside_texts(const WefaxApp& app, Frame& frame) {
    if (app.status_message) frame.use_text(app.status_message->text);
    for (const audio::InputDevice& device : app.audio_state.devices) frame.use_text(device.label);
}

std::optional<double> input_sample_rate(const AudioState& audio) {
    if (audio.capture_stream) return static_cast<double>(audio.capture_stream->sample_rate);
    if (audio.file_worker) return static_cast<double>(audio.file_worker->sample_rate);
    return std::nullopt;
}

}  // namespace

ToolbarView toolbar_view(const WefaxApp& app) {
    const AudioState& audio = app.audio_state;
    const SessionSnapshot& status = audio.status;
    // What a fresh receiver says (listening, or stopped at the end of a recording) does not
    // replace how the kept chart's reception ended.
    const KeptChart shown = app.kept_chart.value_or(
        KeptChart{app.detected_format, status.state, status.lines, status.tuning_offset});
    return ToolbarView{
        .localizer = app.localizer,
        .options = app.reception,
        .receiving = is_receiving_state(status.state),
        .has_lines = app.chart_strip.line_count != 0,
        .sample_rate = input_sample_rate(audio),
        .line_period = status.line_period,
        .status =
            StatusView{
                .localizer = app.localizer,
                .state = shown.state,
                .lines = shown.lines,
                .format = chart_format(shown.format.ioc, shown.format.lpm_index),
                .levels = status.levels,
                .message = app.status_message
                               ? std::optional<std::string_view>(app.status_message->text)
                               : std::nullopt,
                .message_tone = app.status_message ? app.status_message->tone : StatusTone::Error,
                .tuning_offset = shown.tuning_offset,
            },
    };
}

namespace {

// The toolbar's choices, through the worker control operations.
void apply_toolbar_action(WefaxApp& app, const ToolbarAction& action) {
    using namespace toolbar_action;
    AudioState& audio = app.audio_state;
    // No fallback case: an action added to the toolbar and not handled here does not compile.
    std::visit(shell::Overloaded{
                   [&](const SetOptions& set) {
                       app.reception = set.options;
                       push_session_settings(audio, app.reception);
                   },
                   [&](const Start&) {
                       // The format shown must reach the session before the request that uses it.
                       push_session_settings(audio, app.reception);
                       app.chart_strip.clear();
                       request_start(audio);
                   },
                   [&](const Stop&) { request_stop(audio); },
                   [&](const Clear&) {
                       request_clear(audio);
                       audio.retry.held_by_unsaved_chart = false;
                       app.chart_strip.clear();
                       app.detected_format.ioc = wefax::IOC_NONE_BYTE;
                   },
                   [&](const NudgePhase& phase) { nudge_phase(audio, phase.pixels); },
                   [&](const NudgeSlant& slant) { nudge_slant(audio, slant.ppm); },
                   [&](const Save&) { request_save_chart(app); },
               },
               action);
}

struct PanelChoices {
    std::optional<MenuAction> menu;
    std::vector<ToolbarAction> toolbar;
};

// The chart area's body: the strip, the chart viewer or the folder of received charts.
void show_main_view(WefaxApp& app, Frame& frame) {
    switch (app.main_view) {
        case MainView::Strip:
            show_chart_strip(app.localizer, app.chart_strip, frame);
            return;
        case MainView::Chart: {
            const ViewerView view{
                .localizer = app.localizer,
                .current = app.chart_strip,
                .growing = !app.kept_chart && is_receiving_state(app.audio_state.status.state)};
            for (const ViewerAction& action : show_chart_viewer(app.chart_viewer, view, frame)) {
                std::visit(shell::Overloaded{[&](const viewer_action::Rotate& rotate) {
                               app.chart_viewer.set_rotation(rotate.rotation);
                           }},
                           action);
            }
            return;
        }
        case MainView::Folder:
            show_folder_view(app, frame);
            return;
    }
}

PanelChoices draw_panels(WefaxApp& app, Frame& frame, const std::vector<Menu>& menus) {
    PanelChoices chosen;
    chosen.menu = show_menu_bar_panel(menus, build_view_switch(menu_view(app)));
    const float top = ImGui::GetFrameHeight();  // the main menu bar's height

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x, viewport->Pos.y + viewport->Size.y),
                            ImGuiCond_Always, ImVec2(0.0F, 1.0F));
    // Height 0 fits the panel to its content on every frame.
    ImGui::SetNextWindowSize(ImVec2(viewport->Size.x, 0.0F), ImGuiCond_Always);
    ImGui::Begin("toolbar", nullptr, PANEL_FLAGS);
    chosen.toolbar = show_toolbar_panel(toolbar_view(app), frame);
    const float toolbar_height = ImGui::GetWindowHeight();
    ImGui::End();

    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x, viewport->Pos.y + top), ImGuiCond_Always);
    ImGui::SetNextWindowSize(
        ImVec2(viewport->Size.x, std::max(1.0F, viewport->Size.y - top - toolbar_height)),
        ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0F, 0.0F));
    // No border either: it would be drawn over the chart's outer pixels.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
    // No background: the frame is cleared to the strip's black (see show_chart_strip).
    ImGui::Begin("chart", nullptr,
                 PANEL_FLAGS | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
    show_main_view(app, frame);
    ImGui::End();
    ImGui::PopStyleVar(2);
    return chosen;
}

// Live capture kept going unattended: a fault, a due retry, the end of a recording. A recording's
// chart stays in the strip until the next reception begins, as a saved chart does.
void keep_live_capture(WefaxApp& app) {
    AudioState& audio = app.audio_state;
    const KeptChart shown{app.detected_format, audio.status.state, audio.status.lines,
                          audio.status.tuning_offset};
    const ListenStep step = keep_listening(audio, ListenClock::now());
    if (step.after_recording && app.chart_strip.line_count != 0) {
        if (!app.kept_chart && shown.format.ioc != wefax::IOC_NONE_BYTE) app.kept_chart = shown;
        if (app.kept_chart) app.strip_generation = audio.reception_generation;
    }
}

// The status line tells why capture does not run for as long as it does not, and lets go of
// that text once it runs again. A missing device only: with nothing listed at all the menu's
// "No input device" says it.
void show_capture_trouble(WefaxApp& app) {
    const std::optional<CaptureTrouble>& trouble = app.audio_state.retry.trouble;
    std::optional<std::string> text;
    if (trouble && trouble->kind != CaptureTrouble::Kind::NoDevice) {
        text = describe_capture_trouble(app.localizer, *trouble);
    }
    if (text == app.shown_trouble) return;
    if (text) {
        app.status_message = text;
    } else if (app.status_message == app.shown_trouble) {
        app.status_message.reset();
    }
    app.shown_trouble = std::move(text);
}

// Frames keep coming while sound or a file is read (the checks above depend on them) and when
// the next attempt at live capture is due.
void ask_for_next_frame(const WefaxApp& app, Frame& frame) {
    const AudioState& audio = app.audio_state;
    std::optional<std::chrono::milliseconds> after;
    // An opening wakes the window when it ends; the frames are there should that be missed.
    if (audio.capture_stream || audio.file_worker || app.wav_opening) {
        after = IDLE_REPAINT_INTERVAL;
    }
    if (const auto due = next_listen_step(audio)) {
        const auto wait =
            std::max(std::chrono::ceil<std::chrono::milliseconds>(*due - ListenClock::now()),
                     std::chrono::milliseconds(0));
        if (!after || wait < *after) after = wait;
    }
    if (after) frame.request_repaint_after(*after);
}

}  // namespace

void save_chart_in_progress(WefaxApp& app) {
    AudioState& audio = app.audio_state;
    if (!audio.receive_worker) return;
    apply_snapshot(app);  // the rows published up to now
    if (!app.auto_save) return;
    if (std::optional<CompletedChart> completed = std::move(audio.status.completed)) {
        audio.status.completed.reset();
        save_chart(app, *completed);
        return;
    }
    if (!is_receiving_state(audio.status.state) || app.chart_strip.line_count == 0) return;
    save_chart(app, chart_from_strip(app.chart_strip, {audio.status.ioc, audio.status.lpm_index}),
               ChartKind::Partial);
}

ImVec2 fitted_window_size(ImVec2 monitor) {
    return {bounded(monitor.x * MONITOR_FRACTION, DEFAULT_WINDOW_WIDTH),
            bounded(monitor.y * MONITOR_FRACTION, DEFAULT_WINDOW_HEIGHT)};
}

void update_main_window(WefaxApp& app, Frame& frame) {
    AudioState& audio = app.audio_state;

    app.window_focused = frame.focused;
    // 1. Fit the window to the monitor once its size is known.
    if (!app.window_fitted) fit_window_to_monitor(app, frame);
    // 2. The first dropped file that has a path, and what later starts of the program hand over.
    //    A recording whose opening has ended since the last frame replaces the reception, or
    //    says why not; one asked for in this frame is opened on its own thread meanwhile.
    follow_wav_opening(app);
    open_first_dropped_file(app, frame);
    answer_later_starts(app, frame);
    // 3. Live capture: a failed device, a due retry, the end of a recording.
    keep_live_capture(app);
    show_capture_trouble(app);
    // 4. A new reception empties the strip.
    if (audio.reception_generation != app.strip_generation) {
        app.strip_generation = audio.reception_generation;
        app.chart_strip.clear();
        app.kept_chart.reset();
    }
    // 5. One stop request once a file has been fed completely, so that its chart completes.
    send_stop_after_fed_file(audio);
    // 6. The pending snapshot and its rows.
    apply_snapshot(app);
    // 7. The detected format follows the status on every frame.
    app.detected_format = {audio.status.ioc, audio.status.lpm_index};
    // 8. A worker error, shown and logged when it is not already the status line.
    show_worker_error(app);
    // 9. A completed chart is saved when automatic saving is on, and released either way.
    push_auto_save(audio, app.auto_save);
    if (std::optional<CompletedChart> completed = std::move(audio.status.completed)) {
        audio.status.completed.reset();
        if (app.auto_save) save_automatically(app, *completed);
    }
    // 10. Tell the desktop whether a reception is active.
    const bool receiving = is_receiving_state(audio.status.state);
    if (receiving != app.receiving) {
        app.receiving = receiving;
        app.desktop->set_receiving(receiving);
    }
    //     The received charts' thumbnails and a chart read for the viewer.
    follow_chart_folder(app, frame);
    // 11. A zoom made by the toolkit itself becomes the option.
    app.ui_scale = std::min(std::max(frame.zoom_factor(), MIN_UI_SCALE), MAX_UI_SCALE);
    // 12. Menu bar, toolbar, chart strip, each drawn from its view; what they show that came
    //     from outside the program gets its glyphs.
    std::vector<Menu> menus = build_menu_model(app);
    const PanelChoices chosen = draw_panels(app, frame, menus);
    use_outside_texts(app, frame);
    //     Over the panels, the file chooser of Open Recording while one is open.
    follow_open_recording(app, frame);
    // 13. The toolbar's choices made in this frame, in their order, then the menu command, then
    //     the shortcut keys (none while a text field takes the keys).
    for (const ToolbarAction& action : chosen.toolbar) apply_toolbar_action(app, action);
    if (chosen.menu) apply_menu_action(app, *chosen.menu);
    if (!ImGui::GetIO().WantTextInput) {
        const bool stop_offered = is_receiving_state(audio.status.state);
        for (const ShortcutAction& action : shortcut_actions(frame.key_presses, stop_offered)) {
            std::visit(
                shell::Overloaded{
                    [&](const MenuAction& menu) { apply_menu_action(app, menu); },
                    [&](const ToolbarAction& toolbar) { apply_toolbar_action(app, toolbar); },
                },
                action);
        }
    }
    // 14. A zoom changed here goes back to the toolkit.
    if (app.ui_scale != frame.zoom_factor()) frame.set_zoom_factor(app.ui_scale);
    // 15. The title, sent only when it changed.
    if (std::string title = window_title(app); title != app.title) {
        frame.set_title(title);
        app.title = std::move(title);
    }
    // 16. The settings file, written only when an option or the window's place changed.
    if (frame.window_rect) {
        const ScreenRect& rect = *frame.window_rect;
        app.window_geometry = WindowGeometry{rect.x, rect.y, rect.width, rect.height};
    }
    write_config(app.live_settings(), app.config, app.saved_settings);
    // 17. Frames while sound or a file is read, and for the next attempt at live capture.
    ask_for_next_frame(app, frame);
    // 18. Quit (or a signal) closes the window once this frame's settings are written.
    if (app.quit_requested || (app.close_request && app.close_request->requested())) frame.close();
    // 19. The menu model goes with this scope.
}

}  // namespace app
