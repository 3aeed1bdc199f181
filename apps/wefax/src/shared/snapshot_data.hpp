#pragma once
// The plain data that the receive session publishes and the window's panels show: chart rows, a
// finished chart and the receiver-state tags. It needs nothing of the workers, so the panels read
// it without building against them.

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "wefax/model.hpp"

namespace app {

// Chart rows for the window's strip: the rows added since the last publication, or, with
// `restart`, the whole chart again from row 0.
struct RowUpdate {
    std::vector<std::uint8_t> pixels;  // row after row, `width` bytes each
    std::uint64_t width = 0;
    std::uint64_t first_row = 0;
    bool restart = false;

    std::uint64_t row_count() const { return width == 0 ? 0 : pixels.size() / width; }
    bool operator==(const RowUpdate&) const = default;
};

// The finished chart of one reception, handed over once.
struct CompletedChart {
    std::vector<std::uint8_t> pixels;  // rows x width bytes
    std::uint64_t width = 0;
    std::uint64_t rows = 0;
    std::uint8_t ioc = 0;        // 0 = IOC 576, 1 = IOC 288
    std::uint8_t lpm_index = 0;  // line-rate index 0-5

    bool operator==(const CompletedChart&) const = default;
};

// A chart's format, decoded once from the bytes a snapshot or a finished chart carries and used
// in this form everywhere above that.
struct ChartFormat {
    wefax::Ioc ioc = wefax::Ioc::Ioc576;
    wefax::LineRate line_rate = wefax::LineRate::Lpm120;

    bool operator==(const ChartFormat&) const = default;
};

// None when the IOC byte stands for no IOC; a line-rate index outside the table reads as
// 120 LPM, as everywhere else.
constexpr std::optional<ChartFormat> chart_format(std::uint8_t ioc, std::uint8_t lpm_index) {
    const std::optional<wefax::Ioc> decoded = wefax::ioc_from_byte(ioc);
    if (!decoded) return std::nullopt;
    return ChartFormat{*decoded,
                       wefax::line_rate_from_index(lpm_index).value_or(wefax::LineRate::Lpm120)};
}

// The format a finished chart was received in; one without an IOC is taken as IOC 576.
constexpr ChartFormat chart_format(const CompletedChart& chart) {
    return chart_format(chart.ioc, chart.lpm_index).value_or(ChartFormat{});
}

// The tuning offset as the status row shows it: in whole steps of 10 Hz, which is as close as
// the measurement is under fading and as fine as a receiver's tuning knob is turned.
inline std::int64_t shown_tuning_offset(double hz) {
    return static_cast<std::int64_t>(std::round(hz / 10.0)) * 10;
}

// The tag of a receiver state in snapshots: its position in wefax::ReceiverState.
template <typename State>
inline constexpr std::uint64_t STATE_TAG = wefax::ReceiverState{State{}}.index();

// Starting, Phasing or Imaging: a reception has begun and has not ended.
constexpr bool is_receiving_state(std::uint64_t tag) {
    return tag == STATE_TAG<wefax::Starting> || tag == STATE_TAG<wefax::Phasing> ||
           tag == STATE_TAG<wefax::Imaging>;
}

// Imaging, Complete or Stopped: the state carries a line count.
constexpr bool state_shows_lines(std::uint64_t tag) {
    return tag == STATE_TAG<wefax::Imaging> || tag == STATE_TAG<wefax::Complete> ||
           tag == STATE_TAG<wefax::Stopped>;
}

// Complete or Stopped: the reception accepts nothing more.
constexpr bool is_ended_state(std::uint64_t tag) {
    return tag == STATE_TAG<wefax::Complete> || tag == STATE_TAG<wefax::Stopped>;
}

}  // namespace app
