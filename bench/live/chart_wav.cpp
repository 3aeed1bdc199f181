// Writes a long transmission at IOC 576 and 240 lines per minute, 11025 Hz, 16-bit mono: start
// tone, phasing, `lines` lines of a weather-map-like chart and the stop tone. Given to the program
// as its recording, it fills the strip before the live benchmark measures a long chart.
//
//   live-chart output.wav lines

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "testsig/testsig.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: live-chart output.wav lines\n");
        return 2;
    }
    const long lines = std::atol(argv[2]);
    if (lines <= 0 || lines > 100000) {
        std::fprintf(stderr, "live-chart: lines must be from 1 to 100000\n");
        return 2;
    }
    try {
        testsig::SignalParams params;
        params.sample_rate = 11025;
        params.lines_per_minute = 240;
        const auto chart = testsig::map_chart(1810, static_cast<std::size_t>(lines), 5);
        const auto tx = testsig::standard_transmission(params, 576, chart, 3.0, 8.0, 3.0);
        testsig::WavOptions wav;
        wav.sample_rate = params.sample_rate;
        wav.format = testsig::WavFormat::S16;
        testsig::write_file(argv[1], testsig::encode_wav(tx.samples, wav));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "live-chart: %s\n", e.what());
        return 1;
    }
    return 0;
}
