// Front-end throughput (band-pass, FM discriminator, power and tone detection) and the cost of
// building a receiver.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "wefax/front_end.hpp"
#include "wefax/receiver.hpp"

namespace {

// Samples handed to the front end per call, and the stride through the signal between iterations.
constexpr std::size_t BLOCK = 4096;

// Ten seconds of an FM sub-carrier whose frequency jumps between random greys every few samples,
// like chart lines, with a little noise.
std::vector<float> chart_like_signal(std::uint32_t rate) {
    // Seed 7 fixes the samples, so every run and both rates see the same kind of input; greys fall
    // between 1500 and 2300 Hz.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> grey(1500.0, 2300.0);
    std::normal_distribution<double> noise(0.0, 0.02);
    std::vector<float> x(10 * rate);
    double phase = 0.0;
    double frequency = 1900.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        // A new grey every 7 samples: at 48000 Hz that is about 6860 jumps a second, at 11025 Hz
        // 1575.
        if (i % 7 == 0) frequency = grey(rng);
        x[i] = static_cast<float>(0.5 * std::sin(phase) + noise(rng));
        // The phase advances by 2π·f/rate each sample and is wrapped to one turn, so it stays
        // small over the ten seconds.
        phase =
            std::fmod(phase + 2.0 * std::numbers::pi * frequency / rate, 2.0 * std::numbers::pi);
    }
    return x;
}

void front_end_process_block(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    auto fe =
        wefax::FrontEnd::create(rate, wefax::CENTRE_FREQUENCY_HZ, wefax::DEVIATION_HZ).value();
    const auto signal = chart_like_signal(rate);
    std::size_t offset = 0;
    for (auto _ : state) {
        // Wraps before a block would run past the end: at 48000 Hz the 480000 samples give 117
        // whole blocks, and the last 768 samples are never fed.
        if (offset + BLOCK > signal.size()) offset = 0;
        auto block = fe.process_block(std::span(signal).subspan(offset, BLOCK));
        benchmark::DoNotOptimize(block);
        offset += BLOCK;
    }
    const double samples = static_cast<double>(state.iterations()) * BLOCK;
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    // A rate counter is divided by elapsed time, so x_real_time is seconds of signal processed per
    // second of run time.
    state.counters["x_real_time"] = benchmark::Counter(samples / rate, benchmark::Counter::kIsRate);
}
BENCHMARK(front_end_process_block)->Arg(48000)->Arg(11025);

void receiver_create(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        auto receiver = wefax::Receiver::create(rate, wefax::ReceiverConfig{});
        benchmark::DoNotOptimize(receiver);
    }
}
BENCHMARK(receiver_create)->Arg(48000)->Unit(benchmark::kMillisecond);

}  // namespace
