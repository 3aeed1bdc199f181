#include "main/chart_saving.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "charts/chart_png.hpp"
#include "main/app.hpp"
#include "shell/log.hpp"

namespace app {

bool save_chart(WefaxApp& app, const CompletedChart& chart, ChartKind kind) {
    const auto saved = save_chart_file(app.paths.received_dir, chart, std::time(nullptr), kind);
    if (saved) {
        const std::string path = display_path(saved->string());
        app.status_message = StatusMessage(
            fmt::format("{}: {}", shell::translate(app.localizer, "status-saved"), path),
            StatusTone::Confirmation);
        // Seen in the window only when someone looks at it.
        if (!app.window_focused) {
            const auto told =
                app.desktop->notify(shell::translate(app.localizer, "notify-saved"), path);
            if (!told)
                shell::log_line(fmt::format("could not notify the desktop: {}", told.error()));
        }
        app.audio_state.retry.held_by_unsaved_chart = false;
    } else {
        app.status_message = fmt::format(
            "{}: {}", shell::translate(app.localizer, "error-save-failed"), saved.error());
    }
    return saved.has_value();
}

void request_save_chart(WefaxApp& app) {
    const ChartStrip& strip = app.chart_strip;
    if (strip.line_count == 0) {
        app.status_message = shell::translate(app.localizer, "error-nothing-to-save");
        return;
    }
    // The strip shows a kept chart until the next reception begins, whatever the fresh receiver
    // behind it detects.
    save_chart(app, chart_from_strip(
                        strip, app.kept_chart ? app.kept_chart->format : app.detected_format));
}

CompletedChart chart_from_strip(const ChartStrip& strip, DetectedFormat format) {
    // Without a detected format the chart is named as IOC 576 at 120 LPM.
    const ChartFormat named = chart_format(format.ioc, format.lpm_index).value_or(ChartFormat{});
    return CompletedChart{
        .pixels = strip.pixels,
        .width = strip.line_width,
        .rows = strip.line_count,
        .ioc = wefax::ioc_to_byte(named.ioc),
        .lpm_index = wefax::line_rate_index(named.line_rate),
    };
}

}  // namespace app
