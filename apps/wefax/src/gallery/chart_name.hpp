// What a received chart's file name says: when it was saved and in which format, as
// chart_file_name writes it ("20250114-063000-IOC576-120LPM.png", with "-partial" for a chart cut
// short and "-2", "-3", ... for a second chart named in the same second).
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

#include "charts/chart_png.hpp"
#include "shared/snapshot_data.hpp"

namespace app {

struct ChartName {
    std::time_t time = 0;  // the local time of the name, as a calendar time
    ChartFormat format;
    ChartKind kind = ChartKind::Complete;
    unsigned number = 1;  // 1 for the plain name, else the "-N" suffix

    bool operator==(const ChartName&) const = default;
};

// None for a name the program did not make (another pattern, a date that does not exist, an IOC
// or a line rate outside the tables, a number beyond MAX_NAME_NUMBER).
std::optional<ChartName> parse_chart_name(std::string_view file_name);

}  // namespace app
