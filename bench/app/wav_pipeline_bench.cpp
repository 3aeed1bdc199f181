// A ten-minute 48000 Hz recording decoded from file through the feeder thread, the sample
// queue and the receive session to the completed chart, with the window taking snapshots at
// 60 frames per second. Reports the speed as a multiple of real time and the peak memory the
// run added, beyond the chart's own pixels.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "testsig/testsig.hpp"
#include "worker/lifecycle.hpp"
#include "worker/wav/feeder.hpp"

namespace {

namespace fs = std::filesystem;

constexpr double RECORDING_SECONDS = 600.0;

struct Recording {
    fs::path path;
    double seconds = 0.0;

    ~Recording() {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

// Written once per process; the samples themselves are not kept in memory.
const Recording& recording() {
    static const Recording r = [] {
        testsig::SignalParams p;
        p.sample_rate = 48000;
        p.lines_per_minute = 120;
        p.clock_error_ppm = 20.0;
        p.snr_db = 20.0;
        const double overhead = 5.0 + 20.0 + 5.0;
        const int rows = testsig::lines_in(RECORDING_SECONDS - overhead, p);
        auto tx = testsig::standard_transmission(p, 576, testsig::map_chart(1810, rows, 7), 5.0,
                                                 20.0, 5.0);
        testsig::WavOptions options;
        options.sample_rate = 48000;
        options.format = testsig::WavFormat::S16;
        const fs::path path =
            fs::temp_directory_path() / ("wefax-bench-" + std::to_string(::getpid()) + ".wav");
        testsig::write_file(path, testsig::encode_wav(tx.samples, options));
        return Recording{path, static_cast<double>(tx.samples.size()) / 48000.0};
    }();
    return r;
}

// kB figures of /proc/self/status.
long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::stol(line.substr(prefix.size()));
        }
    }
    return -1;
}

// Lets the peak resident size start again from the current one.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_WavFileToCompletedChart(benchmark::State& bench) {
    const Recording& rec = recording();
    double chart_bytes = 0.0;
    double added_peak_kb = 0.0;
    double total_wall = 0.0;
    for (auto _ : bench) {
        app::ReceptionOptions options;  // automatic start and stop, line-rate detection, tracking
        app::AudioState state(nullptr, app::pack_session_settings(options));
        reset_peak_rss();
        const long baseline = status_kb("VmRSS");
        const auto began = std::chrono::steady_clock::now();

        if (!app::start_wav_reception(state, rec.path)) {
            bench.SkipWithError("the recording did not open");
            return;
        }
        std::optional<app::CompletedChart> chart;
        std::uint64_t rows_seen = 0;
        bool stop_sent = false;
        while (!chart) {
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
            if (auto snapshot = app::take_session_snapshot(state)) {
                if (snapshot->rows) {
                    rows_seen += snapshot->rows->row_count();
                }
                if (snapshot->completed) {
                    chart = std::move(snapshot->completed);
                }
            }
            if (!stop_sent && state.file_worker->is_finished()) {
                app::request_stop(state);
                stop_sent = true;
            }
            if (stop_sent && !chart && state.receive_worker->control->stop_requested == false &&
                std::chrono::steady_clock::now() - began > std::chrono::minutes(5)) {
                break;
            }
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        bench.SetIterationTime(wall);
        total_wall += wall;
        if (!chart) {
            bench.SkipWithError("no chart was completed");
            return;
        }
        chart_bytes = static_cast<double>(chart->pixels.size());
        added_peak_kb = static_cast<double>(status_kb("VmHWM") - baseline);
        benchmark::DoNotOptimize(rows_seen);
        app::stop_all_workers(state);
    }
    bench.counters["x_realtime"] =
        rec.seconds * static_cast<double>(bench.iterations()) / total_wall;
    bench.counters["chart_MiB"] = chart_bytes / (1024.0 * 1024.0);
    bench.counters["peak_MiB_beyond_chart"] =
        (added_peak_kb * 1024.0 - chart_bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_WavFileToCompletedChart)->UseManualTime()->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace
