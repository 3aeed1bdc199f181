#pragma once

#include <cmath>
#include <expected>
#include <span>

#include "dsp/biquad.hpp"
#include "dsp/error.hpp"

namespace dsp {

// Narrow-band tone detector: a two-pole resonator at the tone, a full-wave rectifier and a
// second-order Butterworth low-pass of the envelope. Output is the envelope level, never negative.
// Cost per sample: one resonator step and one biquad section, no allocation.
class ToneChannel {
  public:
    // sample_rate (Hz) finite and positive; frequency (Hz) finite, positive and below
    // sample_rate / 2; bandwidth (Hz) finite and >= 0 (0 gives an undamped resonator);
    // envelope_cutoff (Hz) as for design_low_pass. Tested in that order.
    static std::expected<ToneChannel, DspError> create(double sample_rate, double frequency,
                                                       double bandwidth, double envelope_cutoff);

    double process(double x) {
        const double y = flush_subnormal(gain_ * x + a1_ * y1_ + a2_ * y2_);
        y2_ = y1_;
        y1_ = y;
        const double e = envelope_.process(std::fabs(y));
        return e > 0.0 ? e : 0.0;  // also maps NaN to 0
    }

    // process() of three channels over the same input, side by side: out_a[k], out_b[k] and
    // out_c[k] become a.process(in[k]), b.process(in[k]) and c.process(in[k]). Same results; the
    // six recursions overlap with their states in registers.
    static void process_three(ToneChannel& a, ToneChannel& b, ToneChannel& c,
                              std::span<const double> in, double* out_a, double* out_b,
                              double* out_c);

    double gain() const { return gain_; }
    double a1() const { return a1_; }
    double a2() const { return a2_; }
    // The resonator's last and second-to-last outputs.
    double y1() const { return y1_; }
    double y2() const { return y2_; }
    const BiquadCascade& envelope() const { return envelope_; }

  private:
    ToneChannel(BiquadCascade envelope, double gain, double a1, double a2);

    BiquadCascade envelope_;
    double gain_;
    double a1_;
    double a2_;
    double y1_ = 0.0;
    double y2_ = 0.0;
};

}  // namespace dsp
