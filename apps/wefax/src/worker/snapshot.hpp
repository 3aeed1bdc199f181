#pragma once
// What one publication of the receive session holds: the state, the detected format, levels,
// new chart rows and a finished chart, and an error. The window's panels read only the plain
// parts, from shared/snapshot_data.hpp.

#include <array>
#include <cstdint>
#include <optional>

#include "shared/snapshot_data.hpp"
#include "wefax/model.hpp"
#include "worker/worker_error.hpp"

namespace app {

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
    // How far off tune the station is heard, Hz (positive: too high), once phasing measured it.
    std::optional<double> tuning_offset;

    bool operator==(const SessionSnapshot&) const = default;
};

// The snapshot with nothing in it: Idle, no error, no rows, no chart, no detected format.
SessionSnapshot idle_snapshot();

}  // namespace app
