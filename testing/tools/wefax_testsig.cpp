// Writes a complete example radiofax transmission as a WAV file: the IOC 576 start tone, phasing,
// the built-in test chart at 120 lines per minute and the stop tone, 11025 Hz, 16-bit mono.
//
//   wefax-testsig [output.wav]

#include <cstdio>
#include <exception>

#include "testsig/testsig.hpp"

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "example-transmission.wav";
    try {
        testsig::SignalParams params;
        params.sample_rate = 11025;
        params.lines_per_minute = 120;
        const auto chart = testsig::test_chart(1810, 360);
        const auto tx = testsig::standard_transmission(params, 576, chart, 5.0, 20.0, 5.0);
        testsig::WavOptions wav;
        wav.sample_rate = params.sample_rate;
        wav.format = testsig::WavFormat::S16;
        testsig::write_file(path, testsig::encode_wav(tx.samples, wav));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "wefax-testsig: %s\n", e.what());
        return 1;
    }
    return 0;
}
