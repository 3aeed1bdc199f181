/*
 * Validates biquad cascades and designs Butterworth low-passes as such cascades: one section per
 * pole pair, plus a first-order section for odd orders, all passed through BiquadCascade::create
 * for the same finiteness check.
 */
#include "dsp/biquad.hpp"

#include <algorithm>
#include <numbers>

namespace dsp {

namespace {

bool finite_section(const BiquadSection& s) {
    return std::isfinite(s.b0) && std::isfinite(s.b1) && std::isfinite(s.b2) &&
           std::isfinite(s.a1) && std::isfinite(s.a2);
}

bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }

}  // namespace

// An empty list fails before any coefficient is looked at; one non-finite value in any section
// fails the whole list.
std::expected<BiquadCascade, DspError> BiquadCascade::create(std::vector<BiquadSection> sections) {
    if (sections.empty()) {
        return std::unexpected(DspError::CoefficientCountMismatch);
    }
    if (!std::ranges::all_of(sections, finite_section)) {
        return std::unexpected(DspError::NonFiniteCoefficients);
    }
    return BiquadCascade(std::move(sections));
}

BiquadCascade::BiquadCascade(std::vector<BiquadSection> sections)
    : sections_(std::move(sections)), states_(sections_.size()) {}

std::expected<BiquadCascade, DspError> design_low_pass(const LowPassSpec& spec) {
    if (spec.order == 0) {
        return std::unexpected(DspError::InvalidOrder);
    }
    if (!positive_finite(spec.sample_rate)) {
        return std::unexpected(DspError::InvalidSampleRate);
    }
    if (!positive_finite(spec.cutoff) || spec.cutoff >= spec.sample_rate / 2.0) {
        return std::unexpected(DspError::InvalidFrequency);
    }

    const unsigned n = spec.order;
    // Prewarped bilinear constant: fs 8000 and cutoff 2000 give k = tan(pi/4) = 1, so order 1
    // yields b0 = b1 = 0.5 and a1 = 0.
    const double k = std::tan(std::numbers::pi * spec.cutoff / spec.sample_rate);
    const double k2 = k * k;
    std::vector<BiquadSection> sections;
    sections.reserve((n + 1) / 2);
    for (unsigned pair = 0; pair < n / 2; ++pair) {
        // Angle of the pole pair from the negative real axis; odd orders skip the real pole.
        const unsigned m = 2 * pair + 1 + n % 2;
        const double c = std::cos(static_cast<double>(m) * std::numbers::pi / (2.0 * n));
        // The numerator sum 4 k2 / d equals 1 + a1 + a2, so each section has unit gain at DC.
        const double d = 1.0 + 2.0 * c * k + k2;
        sections.push_back(BiquadSection{
            .b0 = k2 / d,
            .b1 = 2.0 * k2 / d,
            .b2 = k2 / d,
            .a1 = 2.0 * (k2 - 1.0) / d,
            .a2 = (1.0 - 2.0 * c * k + k2) / d,
        });
    }
    // The real pole goes last, after all pairs.
    if (n % 2 == 1) {
        const double b = k / (1.0 + k);
        sections.push_back(
            BiquadSection{.b0 = b, .b1 = b, .b2 = 0.0, .a1 = (k - 1.0) / (k + 1.0), .a2 = 0.0});
    }
    return BiquadCascade::create(std::move(sections));
}

}  // namespace dsp
