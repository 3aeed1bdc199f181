#pragma once
// The window's sound side: the handles of the capture stream, the WAV feeder and the receive
// session, and the operations that start, steer and stop them. Everything here runs on the
// window thread; stopping a worker joins its thread.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "audio/capture.hpp"
#include "audio/host.hpp"
#include "audio/input_device.hpp"
#include "audio/sample_queue.hpp"
#include "shared/repaint.hpp"
#include "worker/listening.hpp"
#include "worker/session_control.hpp"
#include "worker/status.hpp"
#include "worker/wav/wav_reader.hpp"
#include "worker/worker_error.hpp"

namespace app {

inline constexpr std::string_view RECEIVE_THREAD_NAME = "velmaris-wefax-receive";
inline constexpr std::string_view FILE_THREAD_NAME = "velmaris-wefax-file";

// Names the calling thread. The kernel keeps 15 bytes of a thread name, so longer names are
// cut there.
void name_current_thread(std::string_view name);

// A new thread running `body`; none when the system cannot start one, out of threads
// (std::system_error) or out of memory for its state (std::bad_alloc). `body` is gone either way.
template <typename Body>
std::optional<std::thread> try_start_thread(Body&& body) {
    try {
        return std::thread(std::forward<Body>(body));
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    return std::nullopt;
}

// A worker thread and its stop flag, the part every worker handle shares: stopping raises the
// flag and joins the thread, and releasing the handle or moving another one over it stops it
// first.
class WorkerThread {
  public:
    WorkerThread(std::shared_ptr<std::atomic<bool>> stop_flag, std::optional<std::thread> thread);
    WorkerThread(WorkerThread&& other) noexcept;
    WorkerThread& operator=(WorkerThread&& other) noexcept;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    ~WorkerThread();

    void stop();

    std::shared_ptr<std::atomic<bool>> stop_flag;
    std::optional<std::thread> thread;  // none when the thread could not be started
};

// The window's handle of one receive session. Releasing it stops and joins the session.
class ReceiveWorker : public WorkerThread {
  public:
    ReceiveWorker(std::shared_ptr<std::atomic<bool>> stop_flag,
                  std::shared_ptr<SessionControl> control,
                  std::shared_ptr<SharedStatus> shared_status, std::optional<std::thread> thread);
    ReceiveWorker(ReceiveWorker&& other) noexcept = default;
    ReceiveWorker& operator=(ReceiveWorker&& other) noexcept = default;
    ~ReceiveWorker() { stop(); }

    // Sets the stop flag and joins the thread; the records are let go of.
    void stop();

    std::shared_ptr<SessionControl> control;
    std::shared_ptr<SharedStatus> shared_status;
};

// The window's handle of the WAV feeder thread. Releasing it stops and joins the feeder.
class FileWorker : public WorkerThread {
  public:
    FileWorker(std::shared_ptr<std::atomic<bool>> stop_flag,
               std::shared_ptr<std::atomic<bool>> finished, std::optional<std::thread> thread,
               std::uint32_t sample_rate);
    FileWorker(FileWorker&& other) noexcept = default;
    FileWorker& operator=(FileWorker&& other) noexcept = default;
    ~FileWorker() { stop(); }

    void stop();
    // The feeder has ended, after feeding the whole file or on being stopped.
    bool is_finished() const { return finished && finished->load(); }

    std::shared_ptr<std::atomic<bool>> finished;
    std::uint32_t sample_rate = 0;  // Hz, the file's
};

struct AudioState {
    explicit AudioState(std::unique_ptr<audio::Host> host = nullptr,
                        PackedSessionSettings settings = {},
                        std::shared_ptr<RepaintHandle> repaint = nullptr);
    AudioState(AudioState&&) = delete;
    AudioState& operator=(AudioState&&) = delete;
    // Stops the capture stream first, then the feeder, then the session; the host goes last,
    // after everything that might still use it.
    ~AudioState();

    std::unique_ptr<audio::Host> host;
    std::vector<audio::InputDevice> devices;
    std::optional<audio::InputDevice> chosen_device;
    std::optional<WorkerError> worker_error;
    std::optional<audio::CaptureStream> capture_stream;
    std::optional<FileWorker> file_worker;
    std::optional<ReceiveWorker> receive_worker;
    SessionSnapshot status = idle_snapshot();
    std::shared_ptr<RepaintHandle> repaint_handle;
    PackedSessionSettings session_settings;
    bool auto_save = false;  // the window's automatic saving, as each new session starts from it
    std::uint64_t reception_generation = 0;
    bool wav_stop_sent = false;
    CaptureRetry retry;             // keeps live capture going unattended (worker/listening.hpp)
    bool reception_logged = false;  // the log has the start of the reception in progress
};

// Starts a receive session on `source`. Never fails: when the thread cannot be started, the
// worker comes back without one and its status holds `Unavailable("reception")`. `auto_save`
// reaches the session before its thread runs.
ReceiveWorker spawn_receive_worker(audio::SampleSource source, PackedSessionSettings settings,
                                   std::shared_ptr<RepaintHandle> repaint, bool auto_save = false);

void stop_receive_worker(std::optional<ReceiveWorker>& worker);
void drop_worker_handle(std::optional<FileWorker>& worker);

// Session, capture, feeder, in this order; then the idle status.
void stop_all_workers(AudioState& state);

// Replaces whatever runs by live capture on `device`. A capture that cannot start leaves
// nothing running and its error in `worker_error`.
void restart_reception(AudioState& state, const audio::InputDevice& device);

// What a recording that is being decoded let us know on opening.
struct WavStarted {
    bool length_from_file = false;  // its header's data size was never filled in
};

// The same for a recording: opens, checks and starts decoding it in place of whatever ran
// before. On success `before_replacing` runs, the previous workers are stopped, the generation
// advances, and a new session decodes the file. On failure nothing changes and the error is
// returned.
std::expected<WavStarted, WorkerError> start_wav_reception(
    AudioState& state, const std::filesystem::path& path,
    const std::function<void()>& before_replacing = {});
// The same for a recording already opened and checked (see worker/wav/opening.hpp), which
// reads nothing more of the file on the calling thread.
std::expected<WavStarted, WorkerError> start_wav_reception(
    AudioState& state, WavReader reader, const std::function<void()>& before_replacing = {});

// Starts capture on `device` and a session on it, with nothing running before; false, with the
// error in `worker_error`, when capture cannot start. The generation is left to the caller.
bool start_live_capture(AudioState& state, const audio::InputDevice& device);

// Sends changed options to the running session; unchanged options write nothing.
void push_session_settings(AudioState& state, const ReceptionOptions& options);

// Tells the running session, and every later one, whether charts are saved automatically;
// an unchanged value writes nothing.
void push_auto_save(AudioState& state, bool auto_save);

// Without a running session these are dropped.
void nudge_phase(AudioState& state, std::int64_t pixels);
void nudge_slant(AudioState& state, double ppm);
void request_start(AudioState& state);
void request_stop(AudioState& state);
void request_clear(AudioState& state);
// After the automatic save of a chart: saved (listen for the next transmission) or not (keep
// the ended chart). The session ignores both unless its reception ended by itself.
void request_rearm(AudioState& state);
void decline_rearm(AudioState& state);

// The session's pending snapshot, taken out; none without a session or when nothing is new.
std::optional<SessionSnapshot> take_session_snapshot(AudioState& state);

}  // namespace app
