#pragma once

// Small phase-continuous FM test signals for the front-end tests.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace fm_signal {

// A carrier of `amplitude` whose frequency follows `frequency_at(i)` (Hz) for sample i, appended
// to `out`; `phase` carries over between calls so segments join without a jump.
template <typename F>
void append(std::vector<float>& out, double& phase, std::uint32_t fs, std::size_t count,
            double amplitude, F frequency_at) {
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(static_cast<float>(amplitude * std::sin(phase)));
        phase += 2.0 * std::numbers::pi * frequency_at(i) / fs;
        if (phase > 2.0 * std::numbers::pi) phase -= 2.0 * std::numbers::pi;
    }
}

inline void append_tone(std::vector<float>& out, double& phase, std::uint32_t fs, double seconds,
                        double frequency, double amplitude = 0.5) {
    append(out, phase, fs, static_cast<std::size_t>(seconds * fs), amplitude,
           [frequency](std::size_t) { return frequency; });
}

// The sub-carrier switched between black (1500 Hz) and white (2300 Hz) as a square wave at
// `modulation` Hz, black first: how the APT tones are sent.
inline void append_square(std::vector<float>& out, double& phase, std::uint32_t fs, double seconds,
                          double modulation, double amplitude = 0.5) {
    append(out, phase, fs, static_cast<std::size_t>(seconds * fs), amplitude,
           [fs, modulation](std::size_t i) {
               const double cycles = static_cast<double>(i) * modulation / fs;
               return cycles - std::floor(cycles) < 0.5 ? 1500.0 : 2300.0;
           });
}

}  // namespace fm_signal
