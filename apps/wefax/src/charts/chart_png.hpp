#pragma once

// The chart file: an 8-bit greyscale PNG written atomically into a folder. The window, the
// command-line decoder and the service all save through here.

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "shared/snapshot_data.hpp"

namespace app {

// A whole chart, or the rows of one whose reception was cut short.
enum class ChartKind : std::uint8_t { Complete, Partial };

// "{}-IOC{}-{}LPM.png" from the local time of `when` ("%Y%m%d-%H%M%S") and the format; a
// partial chart has "-partial" before the extension.
std::string chart_file_name(std::time_t when, ChartFormat format,
                            ChartKind kind = ChartKind::Complete);

// Names tried after `path` when a file of that name exists: "-2" to "-999" before the extension.
inline constexpr unsigned MAX_NAME_NUMBER = 999;

// Writes `pixels` (row after row, the first row at the top) as a greyscale PNG with the
// encoder's default compression and adaptive filtering, and returns the path it was given. The
// image goes to a temporary file in the target's folder first and then takes `path`, or, when
// a file of that name exists, the first free numbered name ("chart-2.png", "chart-3.png", ...):
// two charts named in the same second both survive, an existing file is never touched, and a
// failure leaves no partial PNG. The folder is never created. The error is the operating
// system's text (or libpng's, for an encoder fault).
std::expected<std::filesystem::path, std::string> write_grey_png(
    const std::filesystem::path& path, std::span<const std::uint8_t> pixels, std::uint32_t width,
    std::uint32_t height);

// Writes `chart` as "{time}-IOC{}-{}LPM.png" into `received_dir` (never created here) with the
// local time of `when`, numbered when that name is taken. The full path of the file, or the
// error text.
std::expected<std::filesystem::path, std::string> write_chart_file(
    const std::filesystem::path& received_dir, const CompletedChart& chart, std::time_t when,
    ChartKind kind = ChartKind::Complete);

// write_chart_file with a log line either way: "saved chart <path> (<rows> lines)" or "chart of
// <rows> lines not saved as <path>: <error>".
std::expected<std::filesystem::path, std::string> save_chart_file(
    const std::filesystem::path& received_dir, const CompletedChart& chart, std::time_t when,
    ChartKind kind = ChartKind::Complete);

}  // namespace app
