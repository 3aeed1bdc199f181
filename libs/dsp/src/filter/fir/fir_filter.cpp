#include "dsp/fir_filter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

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

namespace {

// Four doubles: running sums 0 ... 3 of one output, in lanes. The same multiplies and adds, in the
// same order per lane, as the scalar process(); only several run at once.
using Lanes = double __attribute__((vector_size(4 * sizeof(double))));

}  // namespace

// Four consecutive samples with position + 4 <= N: their windows all lie inside the doubled line
// once the high copies are stored; the low copies are stored after the products because the low
// slot of a sample is still part of the earlier samples' windows.
#define DSP_FIR_QUAD()                                                                    \
    do {                                                                                  \
        const std::size_t p = position_;                                                  \
        for (std::size_t q = 0; q < 4; ++q) line[p + q + n] = x[q];                       \
        line[p] = x[0]; /* slot p is in no window of this quad */                         \
        const double* w0 = line + p + 1;                                                  \
        Lanes a0 = {}, a1 = {}, a2 = {}, a3 = {};                                         \
        std::size_t j = 0;                                                                \
        for (; j < grouped; j += 4) {                                                     \
            Lanes t, w;                                                                   \
            std::memcpy(&t, taps + j, sizeof t);                                          \
            std::memcpy(&w, w0 + j, sizeof w);                                            \
            a0 += t * w;                                                                  \
            std::memcpy(&w, w0 + j + 1, sizeof w);                                        \
            a1 += t * w;                                                                  \
            std::memcpy(&w, w0 + j + 2, sizeof w);                                        \
            a2 += t * w;                                                                  \
            std::memcpy(&w, w0 + j + 3, sizeof w);                                        \
            a3 += t * w;                                                                  \
        }                                                                                 \
        const Lanes acc[4] = {a0, a1, a2, a3};                                            \
        for (std::size_t q = 0; q < 4; ++q) {                                             \
            double v = (acc[q][2] + acc[q][3]) + (acc[q][1] + acc[q][0]);                 \
            for (std::size_t r = j; r < n; ++r) v += taps[r] * w0[r + q];                 \
            y[q] = v;                                                                     \
        }                                                                                 \
        if (delayed != nullptr) {                                                         \
            for (std::size_t q = 0; q < 4; ++q) delayed[q] = line[p + q + n - delay % n]; \
        }                                                                                 \
        for (std::size_t q = 1; q < 4; ++q) line[p + q] = x[q];                           \
        position_ = p + 4 == n ? 0 : p + 4;                                               \
    } while (false)

FirFilter::FirFilter(std::vector<double> taps)
    : taps_(std::move(taps)), delay_line_(2 * taps_.size(), 0.0) {}

__attribute__((target_clones("avx2", "default"))) void FirFilter::run_block(
    std::span<const double> in, std::span<double> out, std::size_t delay, double* delayed_all) {
    const std::size_t n = taps_.size();
    const std::size_t grouped = n & ~std::size_t{3};
    const double* taps = taps_.data();
    double* line = delay_line_.data();
    const std::size_t count = in.size();
    std::size_t i = 0;
    while (i < count) {
        if (count - i >= 4 && position_ + 4 <= n) {
            const double* x = &in[i];
            double* y = &out[i];
            double* delayed = delayed_all != nullptr ? delayed_all + i : nullptr;
            DSP_FIR_QUAD();
            i += 4;
        } else {
            out[i] = process(in[i]);
            if (delayed_all != nullptr) {
                delayed_all[i] = delayed_input(delay);
            }
            ++i;
        }
    }
}

#undef DSP_FIR_QUAD

}  // namespace dsp
