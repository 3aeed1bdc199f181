#include "main/chart_saving.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>

#include "main/app.hpp"
#include "main/chart_png.hpp"

namespace app {

std::expected<std::filesystem::path, std::string> write_chart_file(
    const std::filesystem::path& received_dir, const CompletedChart& chart, std::time_t when) {
    // The product is checked without overflow: a wrapped product must not pass for the size.
    const bool counted = chart.width != 0 && chart.rows != 0 &&
                         chart.rows <= std::numeric_limits<std::uint64_t>::max() / chart.width &&
                         chart.pixels.size() == chart.width * chart.rows;
    if (!counted) return std::unexpected(std::string("the chart has no pixels to save"));

    const auto path = received_dir / chart_file_name(when, chart.ioc, chart.lpm_index);
    constexpr std::uint64_t u32_max = std::numeric_limits<std::uint32_t>::max();
    if (chart.width > u32_max || chart.rows > u32_max) {
        return std::unexpected(std::string("the chart dimensions are invalid"));
    }
    return write_grey_png(path, chart.pixels, static_cast<std::uint32_t>(chart.width),
                          static_cast<std::uint32_t>(chart.rows));
}

bool save_chart(WefaxApp& app, const CompletedChart& chart) {
    const auto saved = write_chart_file(app.paths.received_dir, chart, std::time(nullptr));
    if (saved) {
        app.status_message = fmt::format("{}: {}", shell::translate(app.localizer, "status-saved"),
                                         display_path(saved->string()));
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
    // A chart kept after the session went back to listening has no detected format any more.
    const bool kept = app.detected_format.ioc == wefax::IOC_NONE_BYTE && app.kept_chart_format;
    const DetectedFormat format = kept ? *app.kept_chart_format : app.detected_format;
    const bool none_detected = format.ioc == wefax::IOC_NONE_BYTE;
    CompletedChart chart{
        .pixels = strip.pixels,
        .width = strip.line_width,
        .rows = strip.line_count,
        .ioc = static_cast<std::uint8_t>(format.ioc & 1U),
        .lpm_index = none_detected ? std::uint8_t{3} : format.lpm_index,
    };
    save_chart(app, chart);
}

}  // namespace app
