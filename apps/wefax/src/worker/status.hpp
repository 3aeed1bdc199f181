#pragma once
// The session's results on their way back to the window: one pending snapshot, merged with
// any the window has not read yet, and the summary that decides whether the window is woken.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "shared/repaint.hpp"
#include "worker/snapshot.hpp"

namespace app {

// The part of a snapshot whose change is worth a repaint.
struct StatusSummary {
    std::uint64_t state = 0;
    std::uint64_t lines = 0;
    std::uint64_t dropped_samples = 0;
    std::uint8_t ioc = wefax::IOC_NONE_BYTE;
    std::uint8_t lpm_index = 0;
    std::optional<std::int64_t> tuning_offset;  // as shown: shown_tuning_offset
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
