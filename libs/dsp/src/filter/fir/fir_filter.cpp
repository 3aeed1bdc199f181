#include "dsp/fir_filter.hpp"

#include <algorithm>
#include <cmath>

namespace dsp {

std::expected<FirFilter, DspError> FirFilter::create(std::span<const double> coefficients) {
    if (coefficients.empty()) {
        return std::unexpected(DspError::CoefficientCountMismatch);
    }
    if (!std::ranges::all_of(coefficients, [](double c) { return std::isfinite(c); })) {
        return std::unexpected(DspError::NonFiniteCoefficients);
    }
    return FirFilter(std::vector<double>(coefficients.rbegin(), coefficients.rend()));
}

FirFilter::FirFilter(std::vector<double> taps)
    : taps_(std::move(taps)), delay_line_(2 * taps_.size(), 0.0) {}

}  // namespace dsp
