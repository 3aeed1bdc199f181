#pragma once

#include <cmath>
#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "dsp/error.hpp"

namespace dsp {

// Recursive states whose magnitude falls below this (the smallest normal double) are set to zero,
// keeping silent or decaying signals out of the slow subnormal range.
inline constexpr double SMALLEST_NORMAL = 2.2250738585072014e-308;

inline double flush_subnormal(double v) { return std::fabs(v) < SMALLEST_NORMAL ? 0.0 : v; }

// One second-order section: numerator b0 + b1 z^-1 + b2 z^-2, denominator 1 + a1 z^-1 + a2 z^-2.
struct BiquadSection {
    double b0 = 0.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;

    friend bool operator==(const BiquadSection&, const BiquadSection&) = default;
};

// Second-order sections applied in list order, each in transposed direct form II.
// Cost per sample: five multiplies and four adds per section, no allocation.
class BiquadCascade {
public:
    // Fails with CoefficientCountMismatch for an empty list, then NonFiniteCoefficients when any
    // coefficient is NaN or infinite.
    static std::expected<BiquadCascade, DspError> create(std::vector<BiquadSection> sections);

    double process(double x) {
        double v = x;
        for (std::size_t i = 0; i < sections_.size(); ++i) {
            const BiquadSection& c = sections_[i];
            State& s = states_[i];
            const double y = c.b0 * v + s.s1;
            const double s1 = c.b1 * v - c.a1 * y + s.s2;
            const double s2 = c.b2 * v - c.a2 * y;
            s.s1 = flush_subnormal(s1);
            s.s2 = flush_subnormal(s2);
            v = y;
        }
        return v;
    }

    std::span<const BiquadSection> sections() const { return sections_; }

private:
    struct State {
        double s1 = 0.0;
        double s2 = 0.0;
    };

    explicit BiquadCascade(std::vector<BiquadSection> sections);

    std::vector<BiquadSection> sections_;
    std::vector<State> states_;
};

// A Butterworth low-pass request.
struct LowPassSpec {
    unsigned order = 0;        // number of poles, >= 1
    double sample_rate = 0.0;  // Hz, finite and positive
    double cutoff = 0.0;       // Hz, the -3 dB frequency, 0 < cutoff < sample_rate / 2
};

// Butterworth low-pass by the bilinear transform with tangent pre-warping: ceil(order / 2)
// sections, pole pairs from the most damped to the least damped, then a first-order section for
// odd orders. Every section has unit gain at 0 Hz.
// Fails with InvalidOrder, InvalidSampleRate or InvalidFrequency, tested in that order.
std::expected<BiquadCascade, DspError> design_low_pass(const LowPassSpec& spec);

}  // namespace dsp
