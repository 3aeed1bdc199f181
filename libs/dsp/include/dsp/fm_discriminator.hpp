#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <span>

#include "dsp/biquad.hpp"
#include "dsp/fir_filter.hpp"

namespace dsp {

// FM discriminator on a real band-limited signal: a Hilbert FIR of odd length forms the analytic
// pair (its input at the centre tap as in-phase part, its output as quadrature part), the phase
// advance over `lag` samples gives the instantaneous frequency, which is clamped and smoothed.
// Cost per sample: one FIR product, one atan2, one cascade; no allocation.
class FmDiscriminator {
  public:
    static constexpr std::size_t MAX_LAG = 4;

    // `hilbert`: the transformer, delaying by (size - 1) / 2 samples. `low_pass`: smoothing of the
    // frequency estimate. Estimates are clamped to [min_frequency, max_frequency] Hz. `lag`, in
    // samples, is held to 1 ... MAX_LAG. `scale` is Hz per radian of phase advance over `lag`
    // samples (sample rate / (2 pi lag)). `initial_frequency` (Hz) is reported until the phase
    // history has filled.
    FmDiscriminator(FirFilter hilbert, BiquadCascade low_pass, double min_frequency,
                    double max_frequency, std::size_t lag, double scale, double initial_frequency);

    // t: one sample of the band-limited signal. Returns the smoothed frequency in Hz.
    double process(double t) {
        const double q = hilbert_.process(t);
        const double i = hilbert_.delayed_input((hilbert_.size() - 1) / 2);
        return step(i, q);
    }

    // process() for every sample of t, outputs to out (at least as long). Same results; the
    // Hilbert products of up to MAX_BLOCK samples are computed side by side first.
    static constexpr std::size_t MAX_BLOCK = 256;
    void process_block(std::span<const double> t, std::span<double> out) {
        std::array<double, MAX_BLOCK> q;
        std::array<double, MAX_BLOCK> i;
        for (std::size_t start = 0; start < t.size(); start += MAX_BLOCK) {
            const std::size_t len = std::min(MAX_BLOCK, t.size() - start);
            hilbert_.process_block(t.subspan(start, len), std::span(q).first(len),
                                   (hilbert_.size() - 1) / 2, std::span(i).first(len));
            // The phase steps first, then the smoothing: two independent chains of work.
            for (std::size_t k = 0; k < len; ++k) {
                q[k] = estimate(i[k], q[k]);
            }
            low_pass_.process_block(std::span(q).first(len));
            std::copy_n(q.begin(), len, out.begin() + static_cast<std::ptrdiff_t>(start));
        }
    }

    const FirFilter& hilbert() const { return hilbert_; }
    const BiquadCascade& low_pass() const { return low_pass_; }
    double min_frequency() const { return min_frequency_; }
    double max_frequency() const { return max_frequency_; }
    std::size_t lag() const { return lag_; }
    double scale() const { return scale_; }
    // The most recent raw (unsmoothed) estimate, Hz.
    double last_frequency() const { return last_frequency_; }

  private:
    // One analytic sample (in-phase i, quadrature q) in, the smoothed frequency out.
    double step(double i, double q) { return low_pass_.process(estimate(i, q)); }

    // One analytic sample in, the raw frequency estimate out.
    double estimate(double i, double q) {
        const Pair old = history_[history_index_];
        history_[history_index_] = Pair{i, q};
        history_index_ = history_index_ + 1 == lag_ ? 0 : history_index_ + 1;
        const bool full = history_len_ == lag_;
        if (!full) {
            ++history_len_;
        }

        // Below this power the phase is noise; the last estimate is kept.
        constexpr double min_power = 1e-8 * 1e-8;
        if (full && i * i + q * q > min_power) {
            const double advance = std::atan2(q * old.i - i * old.q, i * old.i + q * old.q);
            const double f = std::fabs(advance) * scale_;
            last_frequency_ = std::min(std::max(f, min_frequency_), max_frequency_);
        }
        return last_frequency_;
    }

    struct Pair {
        double i = 0.0;
        double q = 0.0;
    };

    FirFilter hilbert_;
    BiquadCascade low_pass_;
    double min_frequency_;
    double max_frequency_;
    std::array<Pair, MAX_LAG> history_{};
    std::size_t history_len_ = 0;
    std::size_t history_index_ = 0;
    std::size_t lag_;
    double scale_;
    double last_frequency_;
};

}  // namespace dsp
