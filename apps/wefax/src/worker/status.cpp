/*
 * Merges each new session snapshot into the one the window has not yet taken, and decides whether
 * the change is worth waking the window. publish_snapshot works under the status mutex: it carries
 * over an unread error, an unread chart and joinable rows from the pending snapshot, then
 * summarises the merged result and compares that with the stored summary. take_pending_snapshot
 * empties the slot but keeps the summary, so the next publication is still compared with the last
 * summary and not with an empty one.
 */
#include "worker/status.hpp"

#include <cmath>
#include <utility>

namespace app {

namespace {

void merge_rows(std::optional<RowUpdate>& older, std::optional<RowUpdate>& newer) {
    if (!newer) {
        newer = std::move(older);
        return;
    }
    if (!older) {
        return;
    }
    // Rows join only when the newer update carries straight on from the older one: no restart, the
    // same nonzero width, and it starts at the row after the older's last. For example, older
    // first_row 10 with row_count 5 joins a newer first_row 15. In any other case the newer update
    // replaces the older one whole.
    const bool continues = !newer->restart && newer->width == older->width && older->width != 0 &&
                           newer->first_row == older->first_row + older->row_count();
    if (continues) {
        older->pixels.insert(older->pixels.end(), newer->pixels.begin(), newer->pixels.end());
        newer = std::move(older);
    }
}

}  // namespace

SessionSnapshot idle_snapshot() { return SessionSnapshot{}; }

// Quantising keeps level jitter below 1/64 from counting as a change: 0.5 gives 32, 0.999 gives
// 63, and 1.0 or more gives 64. NaN is tested first because both comparisons below are false for
// NaN, which would otherwise reach the cast.
std::uint8_t level_step(float level) {
    if (std::isnan(level)) {
        return 0;
    }
    if (level > 1.0f) {
        return 64;
    }
    const double clamped = level < 0.0f ? 0.0 : static_cast<double>(level);
    return static_cast<std::uint8_t>(clamped * 64.0);
}

StatusSummary summarise(const SessionSnapshot& snapshot) {
    StatusSummary summary;
    summary.state = snapshot.state;
    summary.lines = snapshot.lines;
    summary.dropped_samples = snapshot.dropped_samples;
    summary.ioc = snapshot.ioc;
    summary.lpm_index = snapshot.lpm_index;
    if (snapshot.tuning_offset)
        summary.tuning_offset = shown_tuning_offset(*snapshot.tuning_offset);
    summary.has_rows = snapshot.rows.has_value();
    summary.has_completed = snapshot.completed.has_value();
    summary.has_error = snapshot.error.has_value();
    for (std::size_t i = 0; i < snapshot.levels.size(); ++i) {
        summary.level_steps[i] = level_step(snapshot.levels[i]);
    }
    return summary;
}

bool summary_differs(const StatusSummary& shown, const StatusSummary& next) {
    if (shown.has_rows != next.has_rows || shown.has_completed != next.has_completed ||
        shown.has_error != next.has_error || shown.dropped_samples != next.dropped_samples ||
        shown.state != next.state || shown.level_steps != next.level_steps ||
        shown.tuning_offset != next.tuning_offset) {
        return true;
    }
    if (state_shows_lines(next.state) && shown.lines != next.lines) {
        return true;
    }
    // Without a detected IOC the line rate is not shown, so only the IOC counts.
    if (next.ioc == wefax::IOC_NONE_BYTE) {
        return shown.ioc != wefax::IOC_NONE_BYTE;
    }
    return shown.ioc != next.ioc || shown.lpm_index != next.lpm_index;
}

void publish_snapshot(SharedStatus& status, SessionSnapshot snapshot) {
    bool repaint = false;
    {
        std::lock_guard lock(status.mutex);
        if (status.pending) {
            SessionSnapshot& older = *status.pending;
            // The older fields are moved, not copied, because the older snapshot is overwritten as
            // the merged one is stored.
            if (!snapshot.error) {
                snapshot.error = std::move(older.error);
            }
            if (!snapshot.completed) {
                snapshot.completed = std::move(older.completed);
            }
            merge_rows(older.rows, snapshot.rows);
        }
        // The stored summary is replaced only on a difference, so the fields summary_differs
        // ignores (lines in some states, the line rate without an IOC) may keep older values.
        const StatusSummary summary = summarise(snapshot);
        status.pending = std::move(snapshot);
        if (summary_differs(status.summary, summary)) {
            status.summary = summary;
            repaint = true;
        }
    }
    // The repaint is requested outside the lock, so the window's wakeup never runs while the
    // session holds the status mutex.
    if (repaint && status.repaint_handle) {
        status.repaint_handle->request_repaint();
    }
}

std::optional<SessionSnapshot> take_pending_snapshot(SharedStatus& status) {
    std::lock_guard lock(status.mutex);
    return std::exchange(status.pending, std::nullopt);
}

}  // namespace app
