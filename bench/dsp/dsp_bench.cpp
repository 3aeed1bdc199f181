// Per-sample cost of the filter primitives, in nanoseconds per sample.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "dsp/biquad.hpp"
#include "dsp/fir_filter.hpp"

namespace {

// Times a FIR filter sample by sample and by block, and a biquad low-pass cascade, over the same
// 4096-sample block of doubles; each reports items processed and an ns_per_sample counter.
constexpr std::size_t BLOCK = 4096;

std::vector<double> test_signal() {
    std::vector<double> x(BLOCK);
    // sin(0.05 i) has a period of about 125.7 samples, so the block holds roughly 32.6 cycles.
    for (std::size_t i = 0; i < BLOCK; ++i) x[i] = std::sin(0.05 * static_cast<double>(i));
    return x;
}

void fir_process(benchmark::State& state) {
    const auto taps = static_cast<std::size_t>(state.range(0));
    std::vector<double> h(taps);
    // Taps fall off as 1, 1/2, 1/3 and so on, down to 1/105 for the 105-tap case.
    for (std::size_t i = 0; i < taps; ++i) h[i] = 1.0 / static_cast<double>(i + 1);
    auto fir = dsp::FirFilter::create(h).value();
    const auto x = test_signal();
    for (auto _ : state) {
        double acc = 0.0;
        // Summing the outputs into acc, which DoNotOptimize then uses, keeps the per-sample calls
        // from being dropped as unused.
        for (double v : x) acc += fir.process(v);
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(BLOCK));
    // kIsRate divides the sample count by the elapsed seconds, and kInvert flips that into seconds
    // per sample; for example, 4096 samples in 10 µs gives about 2.44e-9, shown as 2.44n.
    state.counters["ns_per_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * BLOCK,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(fir_process)->Arg(105)->Arg(49);

void fir_process_block(benchmark::State& state) {
    const auto taps = static_cast<std::size_t>(state.range(0));
    std::vector<double> h(taps);
    for (std::size_t i = 0; i < taps; ++i) h[i] = 1.0 / static_cast<double>(i + 1);
    auto fir = dsp::FirFilter::create(h).value();
    const auto x = test_signal();
    std::vector<double> y(x.size());
    for (auto _ : state) {
        // DoNotOptimize on y's data keeps the block's writes into y alive.
        fir.process_block(x, y);
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(BLOCK));
    state.counters["ns_per_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * BLOCK,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(fir_process_block)->Arg(105)->Arg(49);

void biquad_process(benchmark::State& state) {
    auto order = static_cast<unsigned>(state.range(0));
    // Arg 2 and 3 set the design order, with a 1800 Hz cutoff at 48000 Hz.
    auto cascade =
        dsp::design_low_pass({.order = order, .sample_rate = 48000.0, .cutoff = 1800.0}).value();
    const auto x = test_signal();
    for (auto _ : state) {
        double acc = 0.0;
        for (double v : x) acc += cascade.process(v);
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(BLOCK));
    state.counters["ns_per_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * BLOCK,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(biquad_process)->Arg(2)->Arg(3);

}  // namespace
