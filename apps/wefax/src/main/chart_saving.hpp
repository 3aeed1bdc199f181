#pragma once

// Saving charts as PNG files in the received-charts folder; the outcome goes to the status line.

#include <ctime>
#include <expected>
#include <filesystem>
#include <string>

#include "worker/status.hpp"

namespace app {

class WefaxApp;

// Writes `chart` as "{time}-IOC{}-{}LPM.png" into `received_dir` (never created here) with the
// local time of `when`. The full path of the file, or the error text.
std::expected<std::filesystem::path, std::string> write_chart_file(
    const std::filesystem::path& received_dir, const CompletedChart& chart, std::time_t when);

// Writes the chart now and reports "Saved: <path>" or the failure in the status message.
void save_chart(WefaxApp& app, const CompletedChart& chart);

// The Save command: the lines held by the chart strip, named by the detected format (IOC 576 at
// 120 lines per minute when none was detected).
void request_save_chart(WefaxApp& app);

}  // namespace app
