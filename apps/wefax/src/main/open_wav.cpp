#include <fmt/format.h>

#include "main/app.hpp"
#include "worker/wav/feeder.hpp"

namespace app {

void open_wav_file(AudioState& audio, ChartStrip& strip, DetectedFormat& detected_format,
                   std::optional<std::string>& status_message, const shell::Localizer& localizer,
                   const std::string& path) {
    strip.clear();
    detected_format = DetectedFormat{};
    // The old workers are stopped only once the file is accepted and its feeder runs.
    const auto started = start_wav_reception(audio, std::filesystem::path(path));
    if (!started) {
        status_message = fmt::format("{}: {}", shell::translate(localizer, "error-wav"),
                                     format_worker_error(started.error()));
        return;
    }
    status_message =
        fmt::format("{}: {}", shell::translate(localizer, "status-reading"), display_path(path));
}

}  // namespace app
