/*
 * Derives the front end's sample-rate-dependent sizes and designs its filters. It computes the FIR
 * orders, the discriminator lag, the minimum tone duration and the calibration tail from the
 * sample rate. It also builds the band-pass and Hilbert tap sets, and it measures each tone
 * channel's response for use as a normaliser.
 */
#include <cmath>
#include <numbers>

#include "dsp/biquad.hpp"
#include "wefax/front_end.hpp"

namespace wefax {

namespace {
constexpr double PI = std::numbers::pi;
}

unsigned band_pass_order(std::uint32_t sample_rate) {
    // Scales 24 taps at 11025 Hz to the actual rate, with at least 12 taps and rounded up to even.
    // At 8000 Hz, 17.41 becomes 17 and then 18; at 48000 Hz, 104.49 becomes 104.
    const double scaled = std::round(24.0 * static_cast<double>(sample_rate) / 11025.0);
    unsigned order = scaled < 12.0 ? 12u : static_cast<unsigned>(scaled);
    if (order % 2 == 1) {
        ++order;
    }
    return order;
}

// Order and lag change together at the same two rate thresholds: 12 and 1 below 16000 Hz, 24 and 2
// below 40000 Hz, and 48 and 4 otherwise.
unsigned hilbert_order(std::uint32_t sample_rate) {
    if (sample_rate < 16000) {
        return 12;
    }
    return sample_rate < 40000 ? 24 : 48;
}

std::size_t discriminator_lag(std::uint32_t sample_rate) {
    if (sample_rate < 16000) {
        return 1;
    }
    return sample_rate < 40000 ? 2 : 4;
}

std::uint64_t min_tone_samples(std::uint32_t sample_rate) {
    // Two seconds of samples, truncated, for example 22050 at 11025 Hz.
    return static_cast<std::uint64_t>(2.0 * static_cast<double>(sample_rate));
}

std::uint64_t calibration_tail(double sample_rate) {
    // The last 5% of one second, at least one sample, for example 551 at 11025 Hz.
    const double tail = std::floor(0.05 * sample_rate);
    return tail >= 1.0 ? static_cast<std::uint64_t>(tail) : 1;
}

std::expected<std::vector<double>, dsp::DspError> design_band_pass(unsigned order,
                                                                   double sample_rate, double low,
                                                                   double high, double gain) {
    if (order == 0 || order % 2 == 1) {
        return std::unexpected(dsp::DspError::InvalidOrder);
    }
    const double fs = sample_rate;
    if (!std::isfinite(fs) || fs <= 0.0) {
        return std::unexpected(dsp::DspError::InvalidSampleRate);
    }
    if (!std::isfinite(low) || !std::isfinite(high) ||
        !(0.0 < low && low < high && high < fs / 2.0)) {
        return std::unexpected(dsp::DspError::InvalidFrequency);
    }

    // Builds a low-pass prototype with half the band's width, normalised to a tap sum of 1, and
    // modulates it up to the band's centre. For 1000 to 2800 Hz that is a 900 Hz half width
    // centred at 1900 Hz. Only the m + 1 taps of one half are computed, and the output mirrors
    // them.
    const unsigned m = order / 2;
    const double half_width = (high - low) / 2.0;
    std::vector<double> h(m + 1);
    h[0] = 2.0 * half_width / fs;
    for (unsigned k = 1; k <= m; ++k) {
        h[k] = std::sin(2.0 * PI * half_width * k / fs) / (PI * k);
    }
    double side = 0.0;
    for (unsigned k = 1; k <= m; ++k) {
        side += h[k];
    }
    const double total = h[0] + 2.0 * side;
    if (total > 0.0) {  // unit gain at 0 Hz for the prototype
        for (double& v : h) {
            v /= total;
        }
    }
    for (unsigned k = 0; k <= m; ++k) {
        // Multiplying by 2·cos at the centre frequency moves the unit DC gain to the pass band's
        // centre.
        h[k] *= 2.0 * std::cos(PI * (low + high) * k / fs);
    }

    std::vector<double> coefficients;
    coefficients.reserve(order + 1);
    // k is unsigned, so the loop is written to stop at 1 instead of testing for k >= 0. The taps
    // come out symmetric, order + 1 of them.
    for (unsigned k = m; k >= 1; --k) {
        coefficients.push_back(gain * h[k]);
    }
    for (unsigned k = 0; k <= m; ++k) {
        coefficients.push_back(gain * h[k]);
    }
    return coefficients;
}

std::expected<std::vector<double>, dsp::DspError> design_hilbert(unsigned order, double sample_rate,
                                                                 double low, double high) {
    const double fs = sample_rate;
    if (!std::isfinite(high) || !(high > 0.0) || !(low < high && high < fs / 2.0)) {
        return std::unexpected(dsp::DspError::InvalidFrequency);
    }
    std::vector<double> h(order + 1, 0.0);
    const double centre = static_cast<double>(order) / 2.0;
    for (unsigned k = 0; k <= order; ++k) {
        const double m = static_cast<double>(k) - centre;
        if (m == 0.0) {
            continue;
        }
        // This is the ideal band-limited Hilbert response between low and high, Hamming-windowed.
        // The centre tap stays 0, and with an even order the taps are antisymmetric about it.
        const double ideal =
            (std::cos(2.0 * PI * low * m / fs) - std::cos(2.0 * PI * high * m / fs)) / (PI * m);
        const double window = 0.54 - 0.46 * std::cos(2.0 * PI * k / order);
        h[k] = ideal * window;
    }
    return h;
}

// Feeds one second of a unit square wave at the tone's frequency through the channel. It averages
// the output over only the final tail samples, after the response has settled. The result is
// floored at the smallest normal double, so dividing by it never divides by zero.
double calibrate_tone_channel(dsp::ToneChannel channel, double frequency, double sample_rate) {
    const auto count = static_cast<std::uint64_t>(sample_rate);
    const std::uint64_t tail = calibration_tail(sample_rate);
    const std::uint64_t skip = count > tail ? count - tail : 0;
    const double step = frequency / sample_rate;
    double phase = 0.0;
    double sum = 0.0;
    std::uint64_t n = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const double x = phase < 0.5 ? 1.0 : -1.0;
        const double y = channel.process(x);
        if (i >= skip) {
            sum += y;
            ++n;
        }
        // The phase advances by frequency / sample_rate cycles per sample and wraps at 1, for
        // example 300 / 11025 ≈ 0.0272.
        phase += step;
        if (phase >= 1.0) {
            phase -= 1.0;
        }
    }
    const double mean = sum / static_cast<double>(n > 0 ? n : 1);
    return mean > dsp::SMALLEST_NORMAL ? mean : dsp::SMALLEST_NORMAL;
}

}  // namespace wefax
