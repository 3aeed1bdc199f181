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

    // process() for every value of data, in place. Same results; states stay in registers.
    void process_block(std::span<double> data) {
        if (sections_.size() == 2) {
            // Both sections in one pass: their recursions overlap, which running them one after
            // the other would not allow.
            const BiquadSection c = sections_[0];
            const BiquadSection d = sections_[1];
            double s1 = states_[0].s1, s2 = states_[0].s2;
            double t1 = states_[1].s1, t2 = states_[1].s2;
            for (double& v : data) {
                const double y = c.b0 * v + s1;
                const double n1 = c.b1 * v - c.a1 * y + s2;
                const double n2 = c.b2 * v - c.a2 * y;
                s1 = flush_subnormal(n1);
                s2 = flush_subnormal(n2);
                const double z = d.b0 * y + t1;
                const double m1 = d.b1 * y - d.a1 * z + t2;
                const double m2 = d.b2 * y - d.a2 * z;
                t1 = flush_subnormal(m1);
                t2 = flush_subnormal(m2);
                v = z;
            }
            states_[0] = State{s1, s2};
            states_[1] = State{t1, t2};
            return;
        }
        for (std::size_t i = 0; i < sections_.size(); ++i) {
            const BiquadSection c = sections_[i];
            double s1 = states_[i].s1;
            double s2 = states_[i].s2;
            for (double& v : data) {
                const double y = c.b0 * v + s1;
                const double n1 = c.b1 * v - c.a1 * y + s2;
                const double n2 = c.b2 * v - c.a2 * y;
                s1 = flush_subnormal(n1);
                s2 = flush_subnormal(n2);
                v = y;
            }
            states_[i] = State{s1, s2};
        }
    }

    std::span<const BiquadSection> sections() const { return sections_; }

  private:
    friend class ToneChannel;  // steps its one-section envelope in place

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
