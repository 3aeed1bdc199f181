#include "main/headless.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "audio/host.hpp"
#include "charts/chart_png.hpp"
#include "settings/settings.hpp"
#include "shell/log.hpp"
#include "worker/lifecycle.hpp"
#include "worker/listening.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long the loop sleeps between looks at the session, waiting for a signal meanwhile.
constexpr auto LOOP_WAIT = 20ms;
// A session takes a stop request within one pass; one that does not has ended already.
constexpr auto STOP_TAKEN_WITHIN = 2s;

// Taken by the loop itself (sigtimedwait), so they are blocked in every thread from the start.
sigset_t termination_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

// A signal that arrived within `wait`, or 0.
int wait_for_signal(const sigset_t& set, std::chrono::milliseconds wait) {
    const timespec timeout{0, static_cast<long>(std::chrono::nanoseconds(wait).count())};
    const int signal = ::sigtimedwait(&set, nullptr, &timeout);
    return signal > 0 ? signal : 0;
}

// The window left alone, without the window: live capture kept going by the same unattended
// steps, every chart saved, and the session told to listen again after each save.
class Service {
  public:
    Service(AppPaths paths, const ReceptionOptions& options, ListeningHost host,
            const std::optional<std::string>& wanted)
        : paths_(std::move(paths)), audio_(std::move(host.host), pack_session_settings(options)) {
        audio_.auto_save = true;
        audio_.retry.server_opener = std::move(host.server_opener);
        audio_.retry.wanted_label = wanted;
    }

    // Until a termination signal; the signal's number.
    int run(const sigset_t& signals) {
        while (true) {
            keep_listening(audio_, ListenClock::now());
            if (auto snapshot = take_session_snapshot(audio_)) handle(std::move(*snapshot));
            if (const int signal = wait_for_signal(signals, wait())) return signal;
        }
    }

    // Ends the reception in progress, saves its chart and stops every worker.
    void finish() {
        AudioState& audio = audio_;
        if (audio.receive_worker && audio.receive_worker->thread) {
            const auto status = audio.receive_worker->shared_status;
            request_stop(audio);
            const auto deadline = std::chrono::steady_clock::now() + STOP_TAKEN_WITHIN;
            while (audio.receive_worker->control->stop_requested.load() &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(2ms);
            }
            // Joined, the session has published the pass that took the request. A chart it
            // handed over then was cut short, unless its stop tone came first.
            stop_receive_worker(audio.receive_worker);
            if (auto last = take_pending_snapshot(*status)) {
                const bool whole = last->state == STATE_TAG<wefax::Complete>;
                handle(std::move(*last), whole ? ChartKind::Complete : ChartKind::Partial);
            }
        }
        stop_all_workers(audio);
    }

  private:
    // The loop's sleep, shorter when the next attempt at live capture is due sooner.
    std::chrono::milliseconds wait() const {
        std::chrono::milliseconds wait = LOOP_WAIT;
        if (const auto due = next_listen_step(audio_)) {
            const auto until =
                std::chrono::ceil<std::chrono::milliseconds>(*due - ListenClock::now());
            wait = std::clamp(until, std::chrono::milliseconds(1), wait);
        }
        return wait;
    }

    void handle(SessionSnapshot snapshot, ChartKind kind = ChartKind::Complete) {
        log_reception_start(audio_, snapshot);
        if (snapshot.error) log_error(*snapshot.error);
        std::optional<CompletedChart> completed = std::move(snapshot.completed);
        snapshot.completed.reset();
        snapshot.rows.reset();
        // The unattended steps look at the reception's state, as the window keeps it.
        audio_.status = std::move(snapshot);
        if (!completed) return;
        if (save_chart_file(paths_.received_dir, *completed, std::time(nullptr), kind)) {
            request_rearm(audio_);
        } else {
            decline_rearm(audio_);
        }
    }

    // Each error once while it lasts, as the window shows and logs it.
    void log_error(const WorkerError& error) {
        std::string text = format_worker_error(error);
        if (text == last_error_) return;
        shell::log_line(text);
        last_error_ = std::move(text);
    }

    AppPaths paths_;
    AudioState audio_;
    std::string last_error_;
};

int fail(const std::string& text) {
    fmt::print(stderr, "{}: {}\n", APP_NAME, text);
    return 1;
}

}  // namespace

int run_headless(const CommandLine& line, const Environment& env) {
    // Before any thread exists, so that every thread inherits the mask.
    const sigset_t signals = termination_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto paths = resolve_paths(env);
    if (!paths) {
        fmt::print(stderr, "Error: {}\n", paths.error().message);
        return 1;
    }
    // Only read here: the device named in it decides which lock is taken.
    const LoadedConfig loaded = load_config(paths->config_file);
    // An empty name is none: the host's default device.
    const std::optional<std::string>& named = line.device ? line.device : loaded.settings.device;
    const std::optional<std::string> wanted =
        named && !named->empty() ? named : std::optional<std::string>();
    const std::string device_text = wanted.value_or("the default device");
    auto lock = take_lock(env, service_lock_name(wanted.value_or("default")));
    if (!lock) {
        if (lock.error().held) {
            return fail(fmt::format("another {} --headless already listens on {} ({} is locked)",
                                    APP_NAME, device_text, lock.error().path));
        }
        return fail(fmt::format("cannot lock {}: {}", lock.error().path,
                                std::strerror(lock.error().os_code)));
    }
    if (auto prepared = prepare_directories(*paths); !prepared) {
        fmt::print(stderr, "Error: {}\n", prepared.error().message);
        return 1;
    }
    rotate_log(paths->log_file);
    if (const auto log = open_log_file(paths->log_file)) {
        shell::install_log_file(*log);
        shell::log_line(fmt::format("{} starting on {}", titled_version(), "linux"));
    }

    shell::log_line(fmt::format("listening without a window on {}", device_text));
    Service service(std::move(*paths), apply_overrides(loaded.settings.reception, line.reception),
                    open_listening_host(), wanted);
    const int signal = service.run(signals);
    shell::log_line(fmt::format("ending on SIG{}", sigabbrev_np(signal)));
    service.finish();
    return 0;
}

}  // namespace app
