#include "dsp/fir_filter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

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

[[gnu::always_inline]] inline void load(Lanes& v, const double* p) { std::memcpy(&v, p, sizeof v); }

// K consecutive samples with position + K <= N: their windows all lie inside the doubled line once
// the high copies are stored; the low copies are stored after the products because the low slot
// of a sample is still part of the earlier samples' windows.
template <std::size_t... Q>
[[gnu::always_inline]] inline void run_group(std::index_sequence<Q...>, const double* taps,
                                             std::size_t n, double* line, std::size_t& position,
                                             const double* x, double* y, std::size_t delay,
                                             double* delayed) {
    constexpr std::size_t k = sizeof...(Q);
    const std::size_t p = position;
    ((line[p + Q + n] = x[Q]), ...);
    line[p] = x[0];  // slot p is in no window of this group
    const double* w0 = line + p + 1;
    Lanes acc[k] = {};
    const std::size_t grouped = n & ~std::size_t{3};
    std::size_t j = 0;
    for (; j < grouped; j += 4) {
        Lanes t;
        Lanes w;
        load(t, taps + j);
        ((load(w, w0 + j + Q), acc[Q] += t * w), ...);
    }
    double v[k] = {((acc[Q][2] + acc[Q][3]) + (acc[Q][1] + acc[Q][0]))...};
    for (std::size_t r = j; r < n; ++r) {
        ((v[Q] += taps[r] * w0[r + Q]), ...);
    }
    ((y[Q] = v[Q]), ...);
    if (delayed != nullptr) {
        ((delayed[Q] = line[p + Q + n - delay % n]), ...);
    }
    ((line[p + Q] = x[Q]), ...);
    position = p + k == n ? 0 : p + k;
}

template <bool Wide>
[[gnu::always_inline]] inline void run_all(const double* taps, std::size_t n, double* line,
                                           std::size_t& position, const double* in, double* out,
                                           std::size_t count, std::size_t delay, double* delayed) {
    std::size_t i = 0;
    while (i < count) {
        double* d = delayed != nullptr ? delayed + i : nullptr;
        // Eight outputs at a time keep a wide vector unit busy; the baseline one has too few
        // registers for that.
        if (Wide && count - i >= 8 && position + 8 <= n) {
            run_group(std::make_index_sequence<8>{}, taps, n, line, position, in + i, out + i,
                      delay, d);
            i += 8;
        } else if (count - i >= 4 && position + 4 <= n) {
            run_group(std::make_index_sequence<4>{}, taps, n, line, position, in + i, out + i,
                      delay, d);
            i += 4;
        } else {
            run_group(std::make_index_sequence<1>{}, taps, n, line, position, in + i, out + i,
                      delay, d);
            i += 1;
        }
    }
}

__attribute__((target("avx2"))) void run_avx2(const double* taps, std::size_t n, double* line,
                                              std::size_t& position, const double* in, double* out,
                                              std::size_t count, std::size_t delay,
                                              double* delayed) {
    run_all<true>(taps, n, line, position, in, out, count, delay, delayed);
}

void run_baseline(const double* taps, std::size_t n, double* line, std::size_t& position,
                  const double* in, double* out, std::size_t count, std::size_t delay,
                  double* delayed) {
    run_all<false>(taps, n, line, position, in, out, count, delay, delayed);
}

bool cpu_has_avx2() {
    __builtin_cpu_init();  // may run before the runtime's own detection
    return __builtin_cpu_supports("avx2") != 0;
}

const bool HAS_AVX2 = cpu_has_avx2();

}  // namespace

FirFilter::FirFilter(std::vector<double> taps)
    : taps_(std::move(taps)), delay_line_(2 * taps_.size(), 0.0) {}

void FirFilter::run_block(std::span<const double> in, std::span<double> out, std::size_t delay,
                          double* delayed) {
    auto* run = HAS_AVX2 ? run_avx2 : run_baseline;
    run(taps_.data(), taps_.size(), delay_line_.data(), position_, in.data(), out.data(), in.size(),
        delay, delayed);
}

}  // namespace dsp
