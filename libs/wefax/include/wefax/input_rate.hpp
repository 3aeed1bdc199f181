#pragma once

// Input faster than the receiver's filters are designed for is decimated before it reaches
// the receiver.

#include <cstdint>

namespace wefax {

// Highest input rate a receiver takes directly, Hz. Above it the discriminator's Hilbert
// transformer, whose length stops growing at 49 taps, spans too short a time to form the
// quadrature of a 1500 to 2300 Hz sub-carrier well: the demodulated tones come out weak, so that
// the stop tone is heard seconds late (150 and 176.4 kHz) or barely (192 kHz), and from about
// 200 kHz on the start tone not at all.
inline constexpr std::uint32_t MAX_DIRECT_SAMPLE_RATE = 96000;
// Faster input is decimated to at most this rate, Hz, at which the receiver decodes best: a
// short chart decoded at 88.2 or 96 kHz matches what was sent less closely than at 48 kHz.
inline constexpr std::uint32_t DECIMATED_SAMPLE_RATE = 48000;

struct InputDecimation {
    std::uint32_t factor = 1;        // input samples per decoded sample
    std::uint32_t decoded_rate = 0;  // Hz, the rate the receiver is built for
};

// 1 up to MAX_DIRECT_SAMPLE_RATE, so those rates decode exactly as without this stage. Above it
// the smallest factor that brings the rate to DECIMATED_SAMPLE_RATE or below, preferring one
// that divides the rate (then the decoded rate is exact; otherwise it is rounded, an error of a
// few parts per million that slant tracking takes like a sound card's clock).
constexpr InputDecimation input_decimation(std::uint32_t sample_rate) {
    if (sample_rate <= MAX_DIRECT_SAMPLE_RATE) return {1, sample_rate};
    const std::uint32_t least = (sample_rate + DECIMATED_SAMPLE_RATE - 1) / DECIMATED_SAMPLE_RATE;
    for (std::uint32_t factor = least; factor < least + 16; ++factor) {
        if (sample_rate % factor == 0) return {factor, sample_rate / factor};
    }
    return {least, (sample_rate + least / 2) / least};
}

}  // namespace wefax
