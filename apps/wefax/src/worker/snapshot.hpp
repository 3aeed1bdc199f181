#pragma once
// What one publication of the receive session holds: the state, the detected format, levels,
// new chart rows and a finished chart. Plain data, read by the window's panels as well.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "wefax/model.hpp"
#include "worker/worker_error.hpp"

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

// One publication of the session.
struct SessionSnapshot {
    std::optional<double> line_period;  // samples per line, absent without a line clock
    std::uint64_t state = 0;            // receiver state tag, STATE_TAG
    std::uint64_t lines = 0;            // line count of Imaging, Complete, Stopped; else 0
    std::optional<WorkerError> error;
    std::optional<RowUpdate> rows;
    std::optional<CompletedChart> completed;
    std::uint64_t dropped_samples = 0;
    std::array<float, 4> levels{};            // signal, 300 Hz, 675 Hz, 450 Hz
    std::uint8_t ioc = wefax::IOC_NONE_BYTE;  // wefax::ioc_to_byte of the detected IOC
    std::uint8_t lpm_index = 0;

    bool operator==(const SessionSnapshot&) const = default;
};

// The snapshot with nothing in it: Idle, no error, no rows, no chart, no detected format.
SessionSnapshot idle_snapshot();

}  // namespace app
