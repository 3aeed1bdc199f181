#pragma once
// The session's results on their way back to the window: one pending snapshot, merged with
// any the window has not read yet, and the summary that decides whether the window is woken.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "wefax/model.hpp"
#include "worker/repaint.hpp"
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
    std::array<float, 4> levels{};  // signal, 300 Hz, 675 Hz, 450 Hz
    std::uint8_t ioc = wefax::IOC_NONE_BYTE;  // wefax::ioc_to_byte of the detected IOC
    std::uint8_t lpm_index = 0;

    bool operator==(const SessionSnapshot&) const = default;
};

// The snapshot with nothing in it: Idle, no error, no rows, no chart, no detected format.
SessionSnapshot idle_snapshot();

// The part of a snapshot whose change is worth a repaint.
struct StatusSummary {
    std::uint64_t state = 0;
    std::uint64_t lines = 0;
    std::uint64_t dropped_samples = 0;
    std::uint8_t ioc = wefax::IOC_NONE_BYTE;
    std::uint8_t lpm_index = 0;
    bool has_rows = false;
    bool has_completed = false;
    bool has_error = false;
    std::array<std::uint8_t, 4> level_steps{};

    bool operator==(const StatusSummary&) const = default;
};

// A level quantised to one of 65 steps: 64 above 1.0, else max(level, 0) x 64 truncated; NaN 0.
std::uint8_t level_step(float level);

StatusSummary summarise(const SessionSnapshot& snapshot);

// Whether the window would show `next` differently from what `shown` summarised.
bool summary_differs(const StatusSummary& shown, const StatusSummary& next);

struct SharedStatus {
    explicit SharedStatus(std::shared_ptr<RepaintHandle> repaint = nullptr)
        : repaint_handle(std::move(repaint)) {}

    std::mutex mutex;
    std::optional<SessionSnapshot> pending;  // guarded by mutex
    StatusSummary summary;                   // guarded by mutex; of the snapshot stored last
    // Set at creation and only read afterwards, so outside the mutex.
    const std::shared_ptr<RepaintHandle> repaint_handle;
};

// Stores `snapshot` as the pending one, merged with an unread older one: an unread error or
// chart survives a snapshot without one, consecutive row appends are joined, anything else in
// the rows is replaced. Asks for a repaint, after unlocking, only when the summary changed.
// Called by the session thread (and once by the window thread when the session cannot start).
void publish_snapshot(SharedStatus& status, SessionSnapshot snapshot);

// The window's take: moves the pending snapshot out, leaving none; the summary stays.
std::optional<SessionSnapshot> take_pending_snapshot(SharedStatus& status);

}  // namespace app
