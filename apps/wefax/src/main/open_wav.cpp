#include <fmt/format.h>

#include "main/app.hpp"
#include "shell/log.hpp"

namespace app {

namespace {

// The outcome of an opening, on the window's thread. The old workers are stopped only once the
// file is accepted and its feeder runs.
void apply_opened(WefaxApp& app, const std::string& path, WavOpening::Outcome outcome) {
    std::expected<WavStarted, WorkerError> started =
        outcome ? start_wav_reception(app.audio_state, std::move(*outcome),
                                      [&] { save_chart_in_progress(app); })
                : std::unexpected(std::move(outcome.error()));
    app.chart_strip.clear();
    app.detected_format = DetectedFormat{};
    if (!started) {
        const std::string reason = format_worker_error(started.error());
        app.status_message =
            fmt::format("{}: {}", shell::translate(app.localizer, "error-wav"), reason);
        shell::log_line(fmt::format("recording {} refused: {}", display_path(path), reason));
        return;
    }
    shell::log_line(fmt::format("recording {} opened", display_path(path)));
    app.audio_state.retry.held_by_unsaved_chart = false;
    std::string text = fmt::format("{}: {}", shell::translate(app.localizer, "status-reading"),
                                   display_path(path));
    if (started->length_from_file) {
        text += fmt::format(" ({})", shell::translate(app.localizer, "status-length-from-file"));
    }
    app.status_message = StatusMessage(std::move(text), StatusTone::Progress);
}

}  // namespace

void open_wav_file(WefaxApp& app, const std::string& path) {
    // An earlier opening still under way is let go of: the latest recording asked for wins.
    app.wav_opening =
        WavOpening::start(std::filesystem::path(path), app.audio_state.repaint_handle);
    app.status_message =
        StatusMessage(fmt::format("{}: {}", shell::translate(app.localizer, "status-opening"),
                                  display_path(path)),
                      StatusTone::Progress);
}

bool follow_wav_opening(WefaxApp& app) {
    if (!app.wav_opening) return false;
    std::optional<WavOpening::Outcome> outcome = app.wav_opening->take();
    if (!outcome) return true;
    const std::string path = app.wav_opening->path().string();
    app.wav_opening.reset();
    apply_opened(app, path, std::move(*outcome));
    return false;
}

}  // namespace app
