/*
 * Starts, steers and stops the window's receive workers: a receive session fed either by live
 * capture or by a WAV feeder thread. Each start path spawns a session thread and keeps its handles
 * in AudioState. Steering calls write into the session's SessionControl, and snapshots come back
 * through SharedStatus. Worker handles stop by raising a shared atomic flag and then joining, so a
 * stop waits on the window thread until the worker thread returns.
 */
#include "worker/lifecycle.hpp"

#include <pthread.h>

#include <string>
#include <utility>

#include "wefax/model.hpp"
#include "worker/receive/session/session.hpp"
#include "worker/wav/feeder.hpp"

namespace app {

// Capture and the receiver must accept the same rates: the sound side cannot see the model.
static_assert(audio::MIN_SAMPLE_RATE == wefax::MIN_SAMPLE_RATE);
static_assert(audio::MAX_SAMPLE_RATE == wefax::MAX_SAMPLE_RATE);

void name_current_thread(std::string_view name) {
    // pthread_setname_np refuses names longer than 15 bytes plus the terminator, so the name is
    // cut first. For example, "velmaris-wefax-receive" becomes "velmaris-wefax-".
    const std::string cut(name.substr(0, 15));
    pthread_setname_np(pthread_self(), cut.c_str());
}

WorkerThread::WorkerThread(std::shared_ptr<std::atomic<bool>> stop_flag_,
                           std::optional<std::thread> thread_)
    : stop_flag(std::move(stop_flag_)), thread(std::move(thread_)) {}

WorkerThread::WorkerThread(WorkerThread&& other) noexcept
    : stop_flag(std::move(other.stop_flag)), thread(std::exchange(other.thread, std::nullopt)) {}

WorkerThread& WorkerThread::operator=(WorkerThread&& other) noexcept {
    if (this != &other) {
        // Our own thread is joined before it is overwritten. Assigning over a joinable std::thread
        // would call std::terminate.
        stop();
        stop_flag = std::move(other.stop_flag);
        thread = std::exchange(other.thread, std::nullopt);
    }
    return *this;
}

WorkerThread::~WorkerThread() { stop(); }

void WorkerThread::stop() {
    if (stop_flag) {
        // The flag goes up before the join, because the join only returns once the worker thread
        // has finished its body.
        stop_flag->store(true);
    }
    if (thread) {
        if (thread->joinable()) {
            thread->join();
        }
        thread.reset();
    }
    // Once the flag and thread are released, a later stop, such as the one in the destructor after
    // an explicit stop, finds nothing and returns at once.
    stop_flag.reset();
}

ReceiveWorker::ReceiveWorker(std::shared_ptr<std::atomic<bool>> stop_flag_,
                             std::shared_ptr<SessionControl> control_,
                             std::shared_ptr<SharedStatus> shared_status_,
                             std::optional<std::thread> thread_)
    : WorkerThread(std::move(stop_flag_), std::move(thread_)),
      control(std::move(control_)),
      shared_status(std::move(shared_status_)) {}

void ReceiveWorker::stop() {
    WorkerThread::stop();
    // These are dropped only after the join. Later steering calls on this handle then find no
    // control and do nothing.
    control.reset();
    shared_status.reset();
}

FileWorker::FileWorker(std::shared_ptr<std::atomic<bool>> stop_flag_,
                       std::shared_ptr<std::atomic<bool>> finished_,
                       std::optional<std::thread> thread_, std::uint32_t sample_rate_)
    : WorkerThread(std::move(stop_flag_), std::move(thread_)),
      finished(std::move(finished_)),
      sample_rate(sample_rate_) {}

void FileWorker::stop() {
    WorkerThread::stop();
    finished.reset();
}

AudioState::AudioState(std::unique_ptr<audio::Host> host_, PackedSessionSettings settings,
                       std::shared_ptr<RepaintHandle> repaint)
    : host(std::move(host_)), repaint_handle(std::move(repaint)), session_settings(settings) {}

AudioState::~AudioState() {
    // The stream is stopped first so that nothing produces samples for a session that is being
    // torn down. The host member is destroyed after this body.
    audio::stop_capture(capture_stream);
    capture_stream.reset();
    drop_worker_handle(file_worker);
    stop_receive_worker(receive_worker);
}

ReceiveWorker spawn_receive_worker(audio::SampleSource source, PackedSessionSettings settings,
                                   std::shared_ptr<RepaintHandle> repaint, bool auto_save) {
    // Each session gets its own stop flag, control and status, shared between the handle and the
    // thread body by copied pointers.
    auto stop_flag = std::make_shared<std::atomic<bool>>(false);
    auto control = std::make_shared<SessionControl>(settings);
    // auto_save is stored before the thread exists, so the session reads the window's value from
    // its first step.
    control->auto_save.store(auto_save, std::memory_order_relaxed);
    auto status = std::make_shared<SharedStatus>(std::move(repaint));
    std::optional<std::thread> thread =
        try_start_thread([source = std::move(source), status, stop_flag, control]() mutable {
            name_current_thread(RECEIVE_THREAD_NAME);
            run_receive_session(std::move(source), std::move(status), std::move(stop_flag),
                                std::move(control));
        });
    // With no thread, nothing would ever publish a status. The error snapshot lets
    // take_session_snapshot report the failure, and the handle is still returned with its control
    // and status.
    if (!thread) {
        // The source went with the body that never ran.
        SessionSnapshot snapshot = idle_snapshot();
        snapshot.error = WorkerError{WorkerError::Unavailable{"reception"}};
        publish_snapshot(*status, std::move(snapshot));
    }
    return ReceiveWorker(std::move(stop_flag), std::move(control), std::move(status),
                         std::move(thread));
}

void stop_receive_worker(std::optional<ReceiveWorker>& worker) {
    if (worker) {
        worker->stop();
        worker.reset();
    }
}

void drop_worker_handle(std::optional<FileWorker>& worker) {
    if (worker) {
        worker->stop();
        worker.reset();
    }
}

void stop_all_workers(AudioState& state) {
    stop_receive_worker(state.receive_worker);
    audio::stop_capture(state.capture_stream);
    state.capture_stream.reset();
    drop_worker_handle(state.file_worker);
    // These flags describe the reception being torn down, so they are cleared for the next one.
    // The generation is not advanced here; each caller does that itself.
    state.wav_stop_sent = false;
    state.reception_logged = false;
    state.status = idle_snapshot();
}

void restart_reception(AudioState& state, const audio::InputDevice& device) {
    stop_all_workers(state);
    // The generation advances even when capture then fails to start, so anything tied to the old
    // reception sees it has ended.
    ++state.reception_generation;
    start_live_capture(state, device);
}

bool start_live_capture(AudioState& state, const audio::InputDevice& device) {
    if (!state.host) {
        state.worker_error =
            WorkerError{WorkerError::Audio{audio::AudioError::no_such_device(device.label)}};
        return false;
    }
    auto started = audio::start_capture(*state.host, device);
    if (!started) {
        state.worker_error = WorkerError{WorkerError::Audio{started.error()}};
        return false;
    }
    // The capture's sample source moves into the session thread, while the stream handle stays in
    // the state so it can be stopped later.
    state.receive_worker = spawn_receive_worker(std::move(started->source), state.session_settings,
                                                state.repaint_handle, state.auto_save);
    state.capture_stream = std::move(started->stream);
    state.worker_error.reset();
    return true;
}

std::expected<WavStarted, WorkerError> start_wav_reception(
    AudioState& state, const std::filesystem::path& path,
    const std::function<void()>& before_replacing) {
    auto reader = WavReader::open(path);
    if (!reader) {
        return std::unexpected(std::move(reader.error()));
    }
    return start_wav_reception(state, std::move(*reader), before_replacing);
}

std::expected<WavStarted, WorkerError> start_wav_reception(
    AudioState& state, WavReader reader, const std::function<void()>& before_replacing) {
    // The flag is read before the reader is moved into the feeder.
    const WavStarted started{reader.length_from_file()};
    auto feed = start_wav_feeder(std::move(reader));
    if (!feed) {
        return std::unexpected(std::move(feed.error()));
    }
    // Only a file that opened and is being fed replaces what ran before.
    if (before_replacing) before_replacing();
    // The previous workers are stopped only after the feeder is running. An open or feeder failure
    // returns early and leaves them untouched.
    stop_all_workers(state);
    ++state.reception_generation;
    state.receive_worker = spawn_receive_worker(std::move(feed->source), state.session_settings,
                                                state.repaint_handle, state.auto_save);
    state.file_worker = std::move(feed->worker);
    state.worker_error.reset();
    return started;
}

void push_session_settings(AudioState& state, const ReceptionOptions& options) {
    const PackedSessionSettings packed = pack_session_settings(options);
    // Equal packed settings return without touching the session, so repeated pushes from the
    // window cost nothing.
    if (packed == state.session_settings) {
        return;
    }
    state.session_settings = packed;
    // control is null after the handle has been stopped. In that case the new settings are only
    // kept for the next spawn.
    if (state.receive_worker && state.receive_worker->control) {
        state.receive_worker->control->store_options(packed);
    }
}

void push_auto_save(AudioState& state, bool auto_save) {
    if (auto_save == state.auto_save) {
        return;
    }
    state.auto_save = auto_save;
    if (state.receive_worker && state.receive_worker->control) {
        state.receive_worker->control->auto_save.store(auto_save, std::memory_order_relaxed);
    }
}

void nudge_phase(AudioState& state, std::int64_t pixels) {
    if (!state.receive_worker || !state.receive_worker->control) {
        return;
    }
    SessionControl& control = *state.receive_worker->control;
    std::lock_guard lock(control.phase_nudge_mutex);
    // Two's-complement wrap-around, without signed overflow.
    control.phase_nudge = static_cast<std::int64_t>(
        static_cast<std::uint64_t>(control.phase_nudge) + static_cast<std::uint64_t>(pixels));
}

void nudge_slant(AudioState& state, double ppm) {
    if (!state.receive_worker || !state.receive_worker->control) {
        return;
    }
    SessionControl& control = *state.receive_worker->control;
    std::lock_guard lock(control.slant_nudge_mutex);
    // Nudges accumulate under the mutex, so several quick ones add up to one total, such as 2.5 +
    // -1.0 giving 1.5 ppm.
    control.slant_nudge_ppm += ppm;
}

namespace {

// The pointer to member picks which of SessionControl's request flags to raise, so all five
// requests share this single check for a running session.
void raise_request(AudioState& state, std::atomic<bool> SessionControl::*request) {
    if (state.receive_worker && state.receive_worker->control) {
        ((*state.receive_worker->control).*request).store(true);
    }
}

}  // namespace

void request_start(AudioState& state) { raise_request(state, &SessionControl::start_requested); }
void request_stop(AudioState& state) { raise_request(state, &SessionControl::stop_requested); }
void request_clear(AudioState& state) { raise_request(state, &SessionControl::clear_requested); }
void request_rearm(AudioState& state) { raise_request(state, &SessionControl::rearm_requested); }
void decline_rearm(AudioState& state) { raise_request(state, &SessionControl::rearm_declined); }

std::optional<SessionSnapshot> take_session_snapshot(AudioState& state) {
    if (!state.receive_worker || !state.receive_worker->shared_status) {
        return std::nullopt;
    }
    // With no session, or once the handle is stopped and shared_status is null, no snapshot is
    // taken.
    return take_pending_snapshot(*state.receive_worker->shared_status);
}

}  // namespace app
