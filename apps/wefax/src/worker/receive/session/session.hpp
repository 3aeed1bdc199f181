#pragma once
// The receive session: the thread that drains one sample queue into one Receiver at a time,
// applies the operator's options and requests once per pass, hands finished charts over and
// publishes snapshots for the window.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "audio/sample_queue.hpp"
#include "dsp/decimator.hpp"
#include "wefax/receiver.hpp"
#include "worker/session_control.hpp"
#include "worker/status.hpp"
#include "worker/worker_error.hpp"

namespace app {

inline constexpr std::size_t SESSION_BATCH_SAMPLES = 4096;
inline constexpr std::chrono::milliseconds POLL_INTERVAL{2};
// How long a pass that found the queue empty sleeps. Capture delivers every 10 to 20 ms and the
// queue holds a second, so a pass that takes two deliveries at once loses nothing, while every
// wakeup costs (on a virtual machine, more than the pass itself). Stopping and the operator's
// requests wait at most one such sleep.
inline constexpr std::chrono::milliseconds SESSION_IDLE_SLEEP{40};
inline constexpr std::chrono::milliseconds PUBLISH_INTERVAL{33};

// The receiver configuration the options ask for.
wefax::ReceiverConfig session_receiver_config(const ReceptionOptions& options);

// What one pass reads of the control block's options, once at its start.
struct PassOptions {
    ReceptionOptions reception;
    wefax::ReceiverConfig config;  // built from `reception`
    bool auto_save = false;
};

PassOptions read_pass_options(const SessionControl& control);

// State owned by the session thread.
struct ReceiveSession {
    wefax::Receiver receiver;
    wefax::ReceiverConfig config;             // built from the control block in the latest pass
    std::optional<CompletedChart> completed;  // a finished chart not yet published
    std::uint64_t rows_published = 0;
    std::uint64_t revision_published = 0;
    std::uint32_t sample_rate = 0;  // Hz; every receiver of the session is built with it
    bool finished = false;          // this receiver's chart has been handed over
    // The reception ended by itself and its chart was handed over while automatic start and
    // saving were on: the window's save decides whether a fresh receiver follows.
    bool rearm_pending = false;
    // Input faster than a receiver takes is decimated on its way in (factor 1: untouched);
    // `sample_rate` is then the decimated rate.
    dsp::Decimator decimator = *dsp::Decimator::create(1);
    std::vector<float> decimated{};  // room for one batch once decimated
    std::uint32_t input_rate = 0;    // Hz, of the samples in the queue
};

// The thread body; returns once the stop flag is seen (or when the first receiver cannot be
// built, after publishing why). Runs on "velmaris-wefax-receive".
void run_receive_session(audio::SampleSource source, std::shared_ptr<SharedStatus> status,
                         std::shared_ptr<std::atomic<bool>> stop_flag,
                         std::shared_ptr<SessionControl> control);

// Replaces the receiver by a new one built with `config`; the reception in progress is dropped.
// On failure the session is left as it was.
std::optional<WorkerError> rebuild_receiver(ReceiveSession& session,
                                            const wefax::ReceiverConfig& config);

// What one pass of the operator's controls did: a failure to show, and whether the window
// should hear of the receiver before the next publication is due.
struct ControlsOutcome {
    PassOptions options;  // as read for this pass; the rest of the pass uses them too
    std::optional<WorkerError> error;
    bool changed = false;
};

// The operator's side of one pass: reads the options once and applies them, then Clear, Stop,
// re-arm, Start and the nudges.
ControlsOutcome apply_controls(ReceiveSession& session, SessionControl& control);

// Hands the current receiver's chart to the window, once per receiver.
void finish_reception(ReceiveSession& session);

// A snapshot of the receiver: rows not yet sent (or the whole chart after a correction), the
// pending chart, state, format and levels.
SessionSnapshot take_snapshot(ReceiveSession& session, std::uint64_t dropped_samples,
                              std::optional<WorkerError> error);

}  // namespace app
