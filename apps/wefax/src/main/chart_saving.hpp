#pragma once

// Saving charts as PNG files in the received-charts folder; the outcome goes to the status line.

#include "charts/chart_png.hpp"
#include "worker/status.hpp"

namespace app {

class WefaxApp;
struct ChartStrip;
struct DetectedFormat;

// Writes the chart now and reports "Saved: <path>" or the failure in the status message;
// true when the file was written.
bool save_chart(WefaxApp& app, const CompletedChart& chart, ChartKind kind = ChartKind::Complete);

// The lines the strip holds as a chart of `format`; with no format detected, IOC 576 at 120
// lines per minute.
CompletedChart chart_from_strip(const ChartStrip& strip, DetectedFormat format);

// The Save command: the lines held by the chart strip, named by the detected format, else by
// the format of a kept chart, else IOC 576 at 120 lines per minute.
void request_save_chart(WefaxApp& app);

}  // namespace app
