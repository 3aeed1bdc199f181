#include "dsp/tone_channel.hpp"

#include <numbers>

namespace dsp {

ToneChannel::ToneChannel(BiquadCascade envelope, double gain, double a1, double a2)
    : envelope_(std::move(envelope)), gain_(gain), a1_(a1), a2_(a2) {}

std::expected<ToneChannel, DspError> ToneChannel::create(double sample_rate, double frequency,
                                                         double bandwidth,
                                                         double envelope_cutoff) {
    const double fs = sample_rate;
    if (!std::isfinite(fs) || fs <= 0.0) {
        return std::unexpected(DspError::InvalidSampleRate);
    }
    if (!std::isfinite(frequency) || frequency <= 0.0 || frequency >= fs / 2.0) {
        return std::unexpected(DspError::InvalidFrequency);
    }
    if (!std::isfinite(bandwidth) || bandwidth < 0.0) {
        return std::unexpected(DspError::InvalidBandwidth);
    }
    const double w = 2.0 * std::numbers::pi * frequency / fs;
    const double r = std::exp(-std::numbers::pi * bandwidth / fs);
    const double a1 = 2.0 * r * std::cos(w);
    const double a2 = -std::exp(-2.0 * std::numbers::pi * bandwidth / fs);
    // Scaled so that the resonator's peak gain stays of order one for any bandwidth.
    const double gain = bandwidth != 0.0 ? std::sin(w) * bandwidth / (fs / 6.0) : std::sin(w);

    auto envelope = design_low_pass({.order = 2, .sample_rate = fs, .cutoff = envelope_cutoff});
    if (!envelope) {
        return std::unexpected(envelope.error());
    }
    return ToneChannel(std::move(*envelope), gain, a1, a2);
}

}  // namespace dsp
