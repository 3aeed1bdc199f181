#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "dsp/error.hpp"

namespace dsp {

// Direct-form FIR filter of length N >= 1 with finite coefficients.
//
// Every input is stored twice in a delay line of 2N doubles, at `position` and `position` + N, so
// that the N most recent inputs always form one contiguous run and the inner product never wraps.
// Cost per sample: N multiply-adds, no allocation.
class FirFilter {
  public:
    // `coefficients` is h[0] first. Fails with CoefficientCountMismatch for an empty list, then
    // NonFiniteCoefficients when any value is NaN or infinite.
    static std::expected<FirFilter, DspError> create(std::span<const double> coefficients);

    // Pushes one input sample and returns the output for it (causal convolution, missing history
    // counts as zero).
    double process(double x) {
        const std::size_t n = taps_.size();
        double* line = delay_line_.data();
        line[position_] = x;
        line[position_ + n] = x;
        const double* window = line + position_ + 1;  // the last N inputs, oldest first
        const double* taps = taps_.data();

        // Four running sums, one per tap index modulo 4: independent chains the compiler can
        // keep in vector lanes. Their combination order is fixed so results never depend on it.
        double sum0 = 0.0;
        double sum1 = 0.0;
        double sum2 = 0.0;
        double sum3 = 0.0;
        const std::size_t grouped = n & ~std::size_t{3};
        std::size_t j = 0;
        for (; j < grouped; j += 4) {
            sum0 += taps[j] * window[j];
            sum1 += taps[j + 1] * window[j + 1];
            sum2 += taps[j + 2] * window[j + 2];
            sum3 += taps[j + 3] * window[j + 3];
        }
        double y = (sum2 + sum3) + (sum1 + sum0);
        for (; j < n; ++j) {
            y += taps[j] * window[j];
        }

        position_ = position_ + 1 == n ? 0 : position_ + 1;
        return y;
    }

    // Pushes in.size() samples and writes their outputs to out (at least as long), exactly as
    // that many process() calls would. Four or eight outputs are computed side by side, which
    // hides the latency of the running sums.
    void process_block(std::span<const double> in, std::span<double> out) {
        run_block(in, out, 0, nullptr);
    }
    // As above, and writes to delayed (at least as long) what delayed_input(delay) returns after
    // each sample.
    void process_block(std::span<const double> in, std::span<double> out, std::size_t delay,
                       std::span<double> delayed) {
        run_block(in, out, delay, delayed.data());
    }

    // The input pushed k samples before the most recent one (k modulo N; 0 is the newest).
    // 0 before any input.
    double delayed_input(std::size_t k) const {
        const std::size_t n = taps_.size();
        const std::size_t newest = position_ == 0 ? n - 1 : position_ - 1;
        return delay_line_[newest + n - (k % n)];
    }

    // Number of taps N.
    std::size_t size() const { return taps_.size(); }
    // The coefficients in stored order: h[N-1] first, h[0] last.
    std::span<const double> taps() const { return taps_; }
    // Slot the next input takes, 0 ... N-1.
    std::size_t position() const { return position_; }

  private:
    explicit FirFilter(std::vector<double> taps);

    // Defined out of line, built for the vector units the processor has.
    void run_block(std::span<const double> in, std::span<double> out, std::size_t delay,
                   double* delayed);

    std::vector<double> taps_;
    std::vector<double> delay_line_;
    std::size_t position_ = 0;
};

}  // namespace dsp
