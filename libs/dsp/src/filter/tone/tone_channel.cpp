/*
 * Builds a tone detector from a resonator with poles at the tone frequency and a radius set by the
 * bandwidth, then a rectifier and a second-order low-pass; process_three runs three detectors in
 * one loop on local copies of their states, written back at the end.
 */
#include "dsp/tone_channel.hpp"

#include <cstddef>
#include <numbers>

namespace dsp {

ToneChannel::ToneChannel(BiquadCascade envelope, double gain, double a1, double a2)
    : envelope_(std::move(envelope)), gain_(gain), a1_(a1), a2_(a2) {}

std::expected<ToneChannel, DspError> ToneChannel::create(double sample_rate, double frequency,
                                                         double bandwidth, double envelope_cutoff) {
    const double fs = sample_rate;
    if (!std::isfinite(fs) || fs <= 0.0) {
        return std::unexpected(DspError::InvalidSampleRate);
    }
    // Nyquist itself is refused: at fs 8000 a frequency of 4000 fails.
    if (!std::isfinite(frequency) || frequency <= 0.0 || frequency >= fs / 2.0) {
        return std::unexpected(DspError::InvalidFrequency);
    }
    if (!std::isfinite(bandwidth) || bandwidth < 0.0) {
        return std::unexpected(DspError::InvalidBandwidth);
    }
    const double w = 2.0 * std::numbers::pi * frequency / fs;
    // Pole radius r; a2 is -r squared and a1 is 2 r cos(w), so the poles are r e^(plus or minus
    // jw). Bandwidth 0 gives r = 1.
    const double r = std::exp(-std::numbers::pi * bandwidth / fs);
    const double a1 = 2.0 * r * std::cos(w);
    const double a2 = -std::exp(-2.0 * std::numbers::pi * bandwidth / fs);
    // Scaled so that the resonator's peak gain stays of order one for any bandwidth.
    const double gain = bandwidth != 0.0 ? std::sin(w) * bandwidth / (fs / 6.0) : std::sin(w);

    // A bad cutoff surfaces as InvalidFrequency from design_low_pass, checked after the three
    // parameters above.
    auto envelope = design_low_pass({.order = 2, .sample_rate = fs, .cutoff = envelope_cutoff});
    if (!envelope) {
        return std::unexpected(envelope.error());
    }
    return ToneChannel(std::move(*envelope), gain, a1, a2);
}

namespace {

// One channel's coefficients and state as locals, so that the compiler keeps them in registers.
struct Lane {
    double gain, a1, a2, y1, y2;
    BiquadSection env;
    double s1, s2;

    // One resonator step, then the envelope section in transposed form: e from s1, then the two
    // states updated from the same rectified input.
    [[gnu::always_inline]] double step(double x) {
        const double y = flush_subnormal(gain * x + a1 * y1 + a2 * y2);
        y2 = y1;
        y1 = y;
        const double v = std::fabs(y);
        const double e = env.b0 * v + s1;
        const double n1 = env.b1 * v - env.a1 * e + s2;
        const double n2 = env.b2 * v - env.a2 * e;
        s1 = flush_subnormal(n1);
        s2 = flush_subnormal(n2);
        // A NaN envelope fails the comparison and becomes 0.
        return e > 0.0 ? e : 0.0;
    }
};

}  // namespace

void ToneChannel::process_three(ToneChannel& a, ToneChannel& b, ToneChannel& c,
                                std::span<const double> in, double* out_a, double* out_b,
                                double* out_c) {
    // The envelope is always one second-order section (see create()).
    auto lane = [](const ToneChannel& t) {
        const BiquadCascade& e = t.envelope_;
        return Lane{t.gain_, t.a1_,          t.a2_,           t.y1_,
                    t.y2_,   e.sections_[0], e.states_[0].s1, e.states_[0].s2};
    };
    auto store = [](ToneChannel& t, const Lane& l) {
        t.y1_ = l.y1;
        t.y2_ = l.y2;
        // The states are written back only here, so a channel's members stay at their old values
        // while the loop runs.
        t.envelope_.states_[0] = BiquadCascade::State{l.s1, l.s2};
    };
    Lane la = lane(a);
    Lane lb = lane(b);
    Lane lc = lane(c);
    for (std::size_t k = 0; k < in.size(); ++k) {
        const double x = in[k];
        out_a[k] = la.step(x);
        out_b[k] = lb.step(x);
        out_c[k] = lc.step(x);
    }
    store(a, la);
    store(b, lb);
    store(c, lc);
}

}  // namespace dsp
