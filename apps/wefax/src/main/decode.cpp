#include "main/decode.hpp"

#include <fmt/format.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "charts/chart_png.hpp"
#include "settings/settings.hpp"
#include "ui/view/status_indicators.hpp"
#include "worker/lifecycle.hpp"
#include "worker/wav/feeder.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How often a decoding file looks for its session's snapshots; the session publishes about every
// 33 ms and holds the recording while a chart waits for its save.
constexpr auto SNAPSHOT_POLL = 5ms;
constexpr auto PROGRESS_INTERVAL = 200ms;

// Everything the parallel decodings write goes through here, so that lines never interleave
// and the progress line is cleared before anything else is printed.
class Reporter {
  public:
    explicit Reporter(const DecodeJob& job) : job_(job), slots_(job.parallel) {}

    // Writes the chart into the output folder, creating the folder on the first chart.
    std::expected<fs::path, std::string> save(const CompletedChart& chart) {
        std::lock_guard lock(mutex_);
        if (!folder_ready_) {
            std::error_code error;
            fs::create_directories(job_.output_dir, error);
            if (error) return std::unexpected(error.message());
            folder_ready_ = true;
        }
        auto written = write_chart_file(job_.output_dir, chart, std::time(nullptr));
        if (written) {
            clear_progress();
            fmt::print(stdout, "{}\n", written->string());
            std::fflush(stdout);
        }
        return written;
    }

    void error(const std::string& file, std::string_view text) {
        std::lock_guard lock(mutex_);
        clear_progress();
        fmt::print(stderr, "{}: {}\n", display_path(file), text);
    }

    void begin(std::size_t slot, const std::string& file) {
        std::lock_guard lock(mutex_);
        slots_[slot] = Slot{fs::path(file).filename().string(), {}};
    }

    void update(std::size_t slot, const SessionSnapshot& status) {
        if (!job_.progress) return;
        std::string label = state_label_text(job_.localizer, status.state, status.lines,
                                             chart_format(status.ioc, status.lpm_index));
        std::lock_guard lock(mutex_);
        if (slots_[slot]) slots_[slot]->label = std::move(label);
    }

    void end(std::size_t slot) {
        std::lock_guard lock(mutex_);
        slots_[slot].reset();
        ++done_;
    }

    // "2/5 · a.wav RECEIVING · IOC 576 / 120 LPM · 345 lines · b.wav LISTENING", cut to the
    // terminal's width.
    void draw_progress() {
        if (!job_.progress) return;
        std::lock_guard lock(mutex_);
        std::string text = fmt::format("{}/{}", done_, job_.files.size());
        for (const auto& slot : slots_) {
            if (slot) text += fmt::format(" · {} {}", slot->name, slot->label);
        }
        fmt::print(stderr, "\r{}\x1b[K", fit_to_terminal(std::move(text)));
        std::fflush(stderr);
        shown_ = true;
    }

    void finish() {
        std::lock_guard lock(mutex_);
        clear_progress();
    }

  private:
    struct Slot {
        std::string name;
        std::string label;
    };

    void clear_progress() {
        if (!shown_) return;
        fmt::print(stderr, "\r\x1b[K");
        shown_ = false;
    }

    // Cut at a character boundary so the line never wraps, which would leave a trail of lines.
    static std::string fit_to_terminal(std::string text) {
        winsize size{};
        if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col < 2) return text;
        std::size_t columns = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const bool starts_character = (static_cast<unsigned char>(text[i]) & 0xC0U) != 0x80U;
            if (starts_character && ++columns >= size.ws_col) {
                text.resize(i);
                break;
            }
        }
        return text;
    }

    const DecodeJob& job_;
    std::mutex mutex_;
    std::vector<std::optional<Slot>> slots_;
    std::size_t done_ = 0;
    bool shown_ = false;
    bool folder_ready_ = false;
};

// A failure that leaves the session without a receiver: nothing more will come of this file.
bool ends_the_session(const WorkerError& error) {
    return std::holds_alternative<WorkerError::ReceiverFailed>(error.value) ||
           std::holds_alternative<WorkerError::Unavailable>(error.value);
}

// One recording through the window's own pieces: the feeder, a receive session with automatic
// saving, one stop request once the file has been fed, and a save (or its refusal) for every
// chart the session hands over, so that it listens for the next transmission.
class RecordingDecoder {
  public:
    RecordingDecoder(const DecodeJob& job, Reporter& reporter, std::size_t slot,
                     const std::string& file)
        : reporter_(reporter),
          slot_(slot),
          file_(file),
          audio_(nullptr, pack_session_settings(job.options)) {
        audio_.auto_save = true;
    }

    // True when at least one chart was saved.
    bool run() {
        if (auto started = start_wav_reception(audio_, fs::path(file_)); !started) {
            reporter_.error(file_, format_worker_error(started.error()));
            return false;
        }
        const auto status = audio_.receive_worker->shared_status;
        while (!broken_ && !stop_taken()) {
            if (!audio_.wav_stop_sent && audio_.file_worker->is_finished()) {
                audio_.wav_stop_sent = true;
                request_stop(audio_);
            }
            if (auto snapshot = take_session_snapshot(audio_)) handle(std::move(*snapshot));
            std::this_thread::sleep_for(SNAPSHOT_POLL);
        }
        // The pass that took the stop request publishes before the session sees its stop flag,
        // and joining it makes that publication the last one.
        stop_all_workers(audio_);
        if (auto last = take_pending_snapshot(*status)) handle(std::move(*last));
        if (charts_ == 0 && !broken_) reporter_.error(file_, "no chart was found in the recording");
        return charts_ > 0;
    }

  private:
    bool stop_taken() const {
        return audio_.wav_stop_sent && !audio_.receive_worker->control->stop_requested.load();
    }

    void handle(SessionSnapshot snapshot) {
        if (snapshot.error) {
            std::string text = format_worker_error(*snapshot.error);
            if (text != last_error_) reporter_.error(file_, text);
            last_error_ = std::move(text);
            broken_ = broken_ || ends_the_session(*snapshot.error);
        }
        if (snapshot.completed) {
            const auto saved = reporter_.save(*snapshot.completed);
            if (saved) {
                ++charts_;
                request_rearm(audio_);
            } else {
                reporter_.error(file_,
                                fmt::format("the chart could not be saved: {}", saved.error()));
                decline_rearm(audio_);
            }
        }
        reporter_.update(slot_, snapshot);
    }

    Reporter& reporter_;
    std::size_t slot_;
    const std::string& file_;
    AudioState audio_;
    std::size_t charts_ = 0;
    std::string last_error_;
    bool broken_ = false;
};

}  // namespace

bool decode_recordings(const DecodeJob& job) {
    Reporter reporter(job);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> all_charted{true};
    std::atomic<std::size_t> running{0};
    auto work = [&](std::size_t slot) {
        for (std::size_t i = next++; i < job.files.size(); i = next++) {
            reporter.begin(slot, job.files[i]);
            if (!RecordingDecoder(job, reporter, slot, job.files[i]).run()) all_charted = false;
            reporter.end(slot);
        }
        --running;
    };
    const std::size_t parallel =
        std::clamp<std::size_t>(job.parallel, 1, std::max<std::size_t>(1, job.files.size()));
    std::vector<std::thread> threads;
    for (std::size_t slot = 1; slot < parallel; ++slot) {
        ++running;
        if (auto thread = try_start_thread([&work, slot] { work(slot); })) {
            threads.push_back(std::move(*thread));
        } else {
            --running;
            break;  // the files are shared out among the threads that did start
        }
    }
    // This thread decodes too, and draws the progress line from a helper while it does.
    std::atomic<bool> drawing{job.progress};
    std::optional<std::thread> progress;
    if (job.progress) {
        progress = try_start_thread([&] {
            while (drawing) {
                reporter.draw_progress();
                std::this_thread::sleep_for(PROGRESS_INTERVAL);
            }
        });
    }
    ++running;
    work(0);
    for (auto& thread : threads) thread.join();
    drawing = false;
    if (progress) progress->join();
    reporter.finish();
    return all_charted;
}

int run_decode(const CommandLine& line, const Environment& env) {
    auto paths = resolve_paths(env);
    if (!paths) {
        fmt::print(stderr, "Error: {}\n", paths.error().message);
        return 1;
    }
    // Read, never created or written: decoding changes no setting.
    const LoadedConfig loaded =
        load_config(paths->config_file, shell::language_from_locale(env.variable));
    DecodeJob job{
        .files = line.files,
        .output_dir = line.output_dir ? fs::path(*line.output_dir) : fs::path(paths->received_dir),
        .options = apply_overrides(loaded.settings.reception, line.reception),
        .localizer = shell::build_localizer(loaded.settings.language),
        // More files than cores at once: the kernel shares the cores out to the end, where a
        // queue of one file per core leaves cores idle while the last few files finish.
        .parallel = 4 * std::max(1U, std::thread::hardware_concurrency()),
        .progress = ::isatty(STDERR_FILENO) == 1,
    };
    return decode_recordings(job) ? 0 : 1;
}

}  // namespace app
