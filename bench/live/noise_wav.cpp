// Writes white Gaussian noise as a 48000 Hz, 16-bit mono WAV file: what a short-wave receiver
// gives between transmissions, for the live benchmark to play into the sound server.
//
//   live-noise output.wav seconds rms

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "testsig/testsig.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: live-noise output.wav seconds rms\n");
        return 2;
    }
    const double seconds = std::atof(argv[2]);
    const double rms = std::atof(argv[3]);
    if (!(seconds > 0.0) || !(rms > 0.0) || rms >= 1.0) {
        std::fprintf(stderr, "live-noise: seconds must be positive and rms in (0, 1)\n");
        return 2;
    }
    try {
        testsig::SignalParams params;
        params.sample_rate = 48000;
        params.amplitude = rms * 1.4142135623730951;  // the noise segment's rms is amplitude / √2
        const auto noise = testsig::TransmissionBuilder(params).add_noise(seconds).render();
        testsig::WavOptions wav;
        wav.sample_rate = params.sample_rate;
        wav.format = testsig::WavFormat::S16;
        testsig::write_file(argv[1], testsig::encode_wav(noise.samples, wav));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "live-noise: %s\n", e.what());
        return 1;
    }
    return 0;
}
