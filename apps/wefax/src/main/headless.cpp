#include "main/headless.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "audio/host.hpp"
#include "charts/chart_png.hpp"
#include "main/app.hpp"
#include "settings/settings.hpp"
#include "shell/log.hpp"
#include "worker/lifecycle.hpp"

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

class Service {
  public:
    Service(AppPaths paths, const ReceptionOptions& options, std::unique_ptr<audio::Host> host)
        : paths_(std::move(paths)), audio_(std::move(host), pack_session_settings(options)) {
        audio_.auto_save = true;
    }

    void start(const std::optional<std::string>& wanted) {
        AudioState& audio = audio_;
        if (!audio.host) return;
        if (auto listed = audio::list_input_devices(*audio.host)) {
            audio.devices = std::move(*listed);
        } else {
            log_error(WorkerError{WorkerError::Audio{listed.error()}});
        }
        audio.chosen_device = choose_input_device(*audio.host, audio.devices, wanted);
        if (!audio.chosen_device) {
            shell::log_line("no input device is available");
            return;
        }
        shell::log_line(fmt::format("listening on {}", audio.chosen_device->label));
        restart_reception(audio, *audio.chosen_device);
        if (audio.worker_error) log_error(*audio.worker_error);
    }

    // Until a termination signal; the signal's number.
    int run(const sigset_t& signals) {
        while (true) {
            if (auto snapshot = take_session_snapshot(audio_)) handle(std::move(*snapshot));
            if (const int signal = wait_for_signal(signals, LOOP_WAIT)) return signal;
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
    void handle(SessionSnapshot snapshot, ChartKind kind = ChartKind::Complete) {
        if (snapshot.error) log_error(*snapshot.error);
        if (!snapshot.completed) return;
        const auto saved =
            write_chart_file(paths_.received_dir, *snapshot.completed, std::time(nullptr), kind);
        if (saved) {
            shell::log_line(fmt::format("Saved: {}", display_path(saved->string())));
            request_rearm(audio_);
        } else {
            shell::log_line(fmt::format("The chart could not be saved: {}", saved.error()));
            decline_rearm(audio_);
        }
    }

    // Each error once while it lasts, as the window's status line shows it.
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
    const std::optional<std::string> wanted = line.device ? line.device : loaded.settings.device;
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

    std::unique_ptr<audio::Host> host;
    if (auto opened = audio::open_default_host()) {
        host = std::move(*opened);
    } else {
        shell::log_line(format_worker_error(
            WorkerError{WorkerError::Audio{audio::AudioError::backend_failure(opened.error())}}));
    }
    Service service(std::move(*paths), apply_overrides(loaded.settings.reception, line.reception),
                    std::move(host));
    service.start(wanted);
    const int signal = service.run(signals);
    shell::log_line(fmt::format("ending on {}", sigabbrev_np(signal)));
    service.finish();
    return 0;
}

}  // namespace app
