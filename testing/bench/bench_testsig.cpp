// Generation speed: the other engineers' tests synthesise many transmissions.
#include <benchmark/benchmark.h>

#include "testsig/testsig.hpp"

namespace {

// Ten minutes at 48000 Hz: start tone, phasing and a long test chart at 120 LPM.
void BM_TenMinutes48k(benchmark::State& state) {
    testsig::SignalParams p;
    p.sample_rate = 48000;
    p.lines_per_minute = 120;
    // Argument 1 adds noise at 10 dB SNR, so the cost of the noise generator shows as the
    // difference between the two runs.
    if (state.range(0) != 0) p.snr_db = 10.0;
    const auto chart = testsig::test_chart(1810, 1130);
    std::size_t samples = 0;
    for (auto _ : state) {
        // 1130 lines at 120 LPM last 565 s; with 5 + 20 + 5 s of tones and phasing, that makes 595
        // s, about ten minutes.
        const auto tx = testsig::standard_transmission(p, 576, chart, 5.0, 20.0, 5.0);
        samples = tx.samples.size();
        benchmark::DoNotOptimize(tx.samples.data());
    }
    state.counters["samples"] = static_cast<double>(samples);
    // An iteration-invariant rate multiplies by the iteration count and divides by elapsed time,
    // giving seconds of signal generated per second of wall time.
    state.counters["realtime_x"] = benchmark::Counter(
        static_cast<double>(samples) / 48000.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TenMinutes48k)->Arg(0)->Arg(1)->ArgName("noise")->Unit(benchmark::kMillisecond);

void BM_CompareCharts(benchmark::State& state) {
    const auto truth = testsig::test_chart(1810, 400);
    // Two different charts, so only the cost of the shift search and correlation is measured, not
    // the match.
    const auto decoded = testsig::map_chart(1810, 400, 3);
    for (auto _ : state)
        benchmark::DoNotOptimize(testsig::compare_charts(decoded, truth).correlation);
}
BENCHMARK(BM_CompareCharts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
