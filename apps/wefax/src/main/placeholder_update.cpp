// Stand-in for the per-frame update until the menus and the toolbar exist: it keeps the chart
// strip fed from the session and shows it over the whole window.
#include <chrono>

#include <imgui.h>

#include "main/app.hpp"

namespace app {

void update_main_window(WefaxApp& app, Frame& frame) {
    AudioState& audio = app.audio_state;
    if (audio.reception_generation != app.strip_generation) {
        app.strip_generation = audio.reception_generation;
        app.chart_strip.clear();
    }
    if (!audio.wav_stop_sent && audio.file_worker && audio.file_worker->is_finished()) {
        audio.wav_stop_sent = true;
        request_stop(audio);
    }
    if (auto snapshot = take_session_snapshot(audio)) {
        std::optional<RowUpdate> rows = std::move(snapshot->rows);
        audio.status = std::move(*snapshot);
        if (rows) {
            append_strip_rows(app.chart_strip, std::move(*rows));
        }
    }
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::Begin("chart", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
    show_chart_strip(app.localizer, app.chart_strip, frame.pixels_per_point());
    ImGui::End();
    const std::string title = window_title(app);
    if (title != app.title) {
        frame.set_title(title);
        app.title = title;
    }
    if (audio.capture_stream || audio.file_worker) {
        frame.request_repaint_after(std::chrono::seconds(1));
    }
}

}  // namespace app
