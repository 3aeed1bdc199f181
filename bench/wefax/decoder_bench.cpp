// Whole-receiver decoding (front end and state machine) of synthesised 48000 Hz receptions,
// in samples per second and as a multiple of real time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <vector>

#include "testsig/testsig.hpp"
#include "wefax/receiver.hpp"

namespace {

constexpr std::uint32_t RATE = 48000;
constexpr std::size_t BLOCK = 4096;

testsig::SignalParams params() {
    testsig::SignalParams p;
    p.sample_rate = RATE;
    p.lines_per_minute = 120;
    p.line_offset = 0.3;
    p.clock_error_ppm = 40.0;
    return p;
}

// Start tone, phasing, 60 chart lines (30 s), stop tone.
const std::vector<float>& transmission(double phasing_seconds) {
    static const auto normal =
        testsig::standard_transmission(params(), 576, testsig::test_chart(1810, 60), 5.0, 20.0, 3.0)
            .samples;
    // Too short for a drift measurement: slant tracking corrects the clock while imaging.
    static const auto short_phasing =
        testsig::standard_transmission(params(), 576, testsig::test_chart(1810, 60), 5.0, 8.0, 3.0)
            .samples;
    return phasing_seconds < 10.0 ? short_phasing : normal;
}

// A start tone and then chart lines without phasing: the fit is retried on every sample from
// 5 s until the nominal clock takes over at 45 s; then 10 s of imaging. The chart is grey
// noise, so that no column stands out as a phasing pulse and every retry fails.
const std::vector<float>& without_phasing() {
    static const auto samples = [] {
        testsig::GreyImage noise(1810, 100);
        std::uint32_t seed = 12345;
        for (auto& px : noise.pixels) {
            seed = seed * 1664525U + 1013904223U;
            px = static_cast<std::uint8_t>(seed >> 24);
        }
        return testsig::TransmissionBuilder(params())
            .add_start_tone(576, 5.0)
            .add_image(noise)
            .render()
            .samples;
    }();
    return samples;
}

void decode(benchmark::State& state, const std::vector<float>& samples) {
    wefax::ReceiverConfig config;
    config.slant_tracking = true;
    for (auto _ : state) {
        auto rx = wefax::Receiver::create(RATE, config).value();
        const std::span<const float> all(samples);
        for (std::size_t from = 0; from < all.size(); from += BLOCK) {
            const auto fed =
                rx.receive_block(all.subspan(from, std::min(BLOCK, all.size() - from)));
            if (!fed) {
                state.SkipWithError("decode failed");
                return;
            }
        }
        benchmark::DoNotOptimize(rx.revision());
    }
    const double total =
        static_cast<double>(state.iterations()) * static_cast<double>(samples.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(total));
    state.counters["x_real_time"] = benchmark::Counter(total / RATE, benchmark::Counter::kIsRate);
}

// The state machine alone, on the demodulated frequencies of 20 s of phasing and 30 s of chart:
// what decoding adds to the front end.
void decode_demodulated(benchmark::State& state) {
    static const auto demodulated = [] {
        const auto tx = testsig::TransmissionBuilder(params())
                            .add_phasing(40)
                            .add_image(testsig::test_chart(1810, 60))
                            .render();
        auto fe =
            wefax::FrontEnd::create(RATE, wefax::CENTRE_FREQUENCY_HZ, wefax::DEVIATION_HZ).value();
        return fe.process_block(tx.samples).value().samples;
    }();
    wefax::ReceiverConfig config;
    config.auto_start = false;
    for (auto _ : state) {
        state.PauseTiming();
        auto rx = wefax::Receiver::create(RATE, config).value();
        state.ResumeTiming();
        if (!rx.select_format(wefax::Ioc::Ioc576, wefax::LineRate::Lpm120, 0) ||
            !rx.decode(demodulated, 0)) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(rx.revision());
    }
    const double total =
        static_cast<double>(state.iterations()) * static_cast<double>(demodulated.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(total));
    state.counters["x_real_time"] = benchmark::Counter(total / RATE, benchmark::Counter::kIsRate);
}

void receive_transmission(benchmark::State& state) { decode(state, transmission(20.0)); }
void receive_transmission_short_phasing(benchmark::State& state) {
    decode(state, transmission(8.0));
}
void receive_without_phasing(benchmark::State& state) { decode(state, without_phasing()); }

// Receiver construction (three seconds of tone-channel calibration) is part of every iteration
// but small against a minute of signal.
BENCHMARK(receive_transmission)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(receive_transmission_short_phasing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(receive_without_phasing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(decode_demodulated)->Unit(benchmark::kMillisecond);

}  // namespace
