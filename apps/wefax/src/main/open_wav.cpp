#include <fmt/format.h>

#include "main/app.hpp"
#include "shell/log.hpp"
#include "worker/wav/feeder.hpp"

namespace app {

void open_wav_file(WefaxApp& app, const std::string& path) {
    // The old workers are stopped only once the file is accepted and its feeder runs.
    const auto started = start_wav_reception(app.audio_state, std::filesystem::path(path),
                                             [&] { save_chart_in_progress(app); });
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

}  // namespace app
