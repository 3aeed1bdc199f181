/*
 * Tests the FIR filter against a reference that adds the products in one fixed order, so results
 * must agree bit for bit. It also checks that block processing and the delayed-input taps match
 * sample-by-sample calls, and that the final position agrees. Further tests cover impulse
 * responses over many wraps of the history, delayed history reads, refusal of empty or non-finite
 * coefficients and the error texts.
 */
#include "dsp/fir_filter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using dsp::DspError;
using dsp::FirFilter;

// The same seed always gives the same values, so any failure repeats.
std::vector<double> random_values(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v) x = d(rng);
    return v;
}

// The output for input history x (x.back() newest) with the fixed summation order: four sums over
// complete groups of four taps, combined (2 + 3) + (1 + 0), then the leftover taps in order.
double reference_output(const std::vector<double>& h, const std::vector<double>& x) {
    const std::size_t n = h.size();
    // History older than the input given so far reads as zero, because the filter starts from
    // silence.
    std::vector<double> window(n, 0.0);  // oldest first
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t back = n - 1 - j;
        window[j] = back < x.size() ? x[x.size() - 1 - back] : 0.0;
    }
    double s[4] = {0, 0, 0, 0};
    const std::size_t grouped = n / 4 * 4;
    // The taps run reversed against the window, so the newest sample meets h[0]. For example, with
    // n = 5 the first four products go into s[0..3] and the newest sample is the leftover.
    for (std::size_t j = 0; j < grouped; ++j) s[j % 4] += h[n - 1 - j] * window[j];
    // Floating-point addition is not associative, so this exact grouping is what makes equality
    // bit for bit possible.
    double y = (s[2] + s[3]) + (s[1] + s[0]);
    for (std::size_t j = grouped; j < n; ++j) y += h[n - 1 - j] * window[j];
    return y;
}

TEST(FirFilter, OutputMatchesFixedSummationOrderBitForBit) {
    // The sizes cover fewer than four taps, exact multiples of four and every leftover count from
    // 1 to 3.
    for (std::size_t n : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 13u, 49u, 105u}) {
        const auto h = random_values(n, static_cast<unsigned>(n));
        auto fir = FirFilter::create(h);
        ASSERT_TRUE(fir);
        // At 3n + 17 samples the history wraps its length several times.
        const auto input = random_values(3 * n + 17, 99);
        std::vector<double> pushed;
        for (double x : input) {
            pushed.push_back(x);
            ASSERT_EQ(fir->process(x), reference_output(h, pushed))
                << "N=" << n << " sample " << pushed.size();
        }
    }
}

TEST(FirFilter, BlockProcessingMatchesSampleBySample) {
    for (std::size_t n : {1u, 3u, 4u, 5u, 7u, 13u, 49u, 105u}) {
        const auto h = random_values(n, static_cast<unsigned>(n) + 1);
        const auto input = random_values(5 * n + 23, 7);
        auto single = FirFilter::create(h).value();
        auto blocked = FirFilter::create(h).value();
        // This is the middle tap: n = 5 gives 2, and n = 4 gives 1.
        const std::size_t delay = (n - 1) / 2;
        std::size_t i = 0;
        for (std::size_t len : {1u, 2u, 4u, 5u, 9u, 64u, 1000u}) {
            // The last lengths are cut to what remains. For n = 105 the input has 548 samples, the
            // first six blocks take 85 and the last takes 463. For n = 1 the input has 28 samples,
            // so the 1000-sample step gets an empty block.
            len = std::min(len, input.size() - i);
            std::vector<double> out(len), delayed(len);
            blocked.process_block(std::span(input).subspan(i, len), out, delay, delayed);
            for (std::size_t k = 0; k < len; ++k) {
                ASSERT_EQ(out[k], single.process(input[i + k])) << "N=" << n << " sample " << i + k;
                // The single filter is read after it has taken the same sample, so the delayed
                // value includes that sample.
                ASSERT_EQ(delayed[k], single.delayed_input(delay)) << "N=" << n;
            }
            i += len;
        }
        EXPECT_EQ(blocked.position(), single.position());
    }
}

TEST(FirFilter, SingleTapScalesEverySample) {
    auto fir = FirFilter::create(std::vector<double>{-0.75});
    ASSERT_TRUE(fir);
    // A single tap gives exactly one product per sample, even for 1e300.
    for (double x : {1.0, -2.0, 0.5, 1e300, 0.0}) EXPECT_EQ(fir->process(x), -0.75 * x);
}

TEST(FirFilter, ImpulseResponseRepeatsAcrossManyWraps) {
    const std::vector<double> h{0.5, -1.25, 2.0, 0.125, -0.0625};
    auto fir = FirFilter::create(h);
    ASSERT_TRUE(fir);
    const std::size_t period = 11;  // not a multiple of N: impulses land on every position
    for (std::size_t i = 0; i < period * 40; ++i) {
        const double y = fir->process(i % period == 0 ? 1.0 : 0.0);
        const std::size_t since = i % period;
        // Each output is one impulse times one tap with zeros added, so it equals the tap exactly.
        EXPECT_EQ(y, since < h.size() ? h[since] : 0.0) << "sample " << i;
    }
}

TEST(FirFilter, DelayedInputReadsHistory) {
    auto fir = FirFilter::create(std::vector<double>{1.0, 2.0, 3.0, 4.0});
    ASSERT_TRUE(fir);
    // Before any input every delayed read is zero.
    EXPECT_EQ(fir->delayed_input(0), 0.0);
    EXPECT_EQ(fir->delayed_input(2), 0.0);
    for (int i = 1; i <= 10; ++i) {
        fir->process(i);
        EXPECT_EQ(fir->delayed_input(0), i);
        EXPECT_EQ(fir->delayed_input(4), i);  // k is taken modulo N
        // Three samples back exists only from the fourth sample on; before that it reads as zero.
        EXPECT_EQ(fir->delayed_input(3), i > 3 ? i - 3 : 0);
        EXPECT_EQ(fir->delayed_input(1), i - 1);
    }
}

TEST(FirFilter, CreateRefusesBadCoefficientsInOrder) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<double> coefficients;
        DspError error;
    };
    // The empty list is refused for its count. An infinity or NaN is refused whether it stands
    // first, alone or after finite taps.
    const Case cases[] = {
        {{}, DspError::CoefficientCountMismatch},
        {{1.0, inf}, DspError::NonFiniteCoefficients},
        {{nan}, DspError::NonFiniteCoefficients},
        {{-inf, 0.5, 0.5}, DspError::NonFiniteCoefficients},
    };
    for (const Case& c : cases) {
        auto fir = FirFilter::create(c.coefficients);
        ASSERT_FALSE(fir);
        EXPECT_EQ(fir.error(), c.error);
    }
}

TEST(DspError, Texts) {
    struct Case {
        DspError error;
        const char* text;
    };
    const Case cases[] = {
        {DspError::InvalidBandwidth, "bandwidth must be finite and non-negative"},
        {DspError::NonFiniteCoefficients, "filter coefficients must be finite"},
        {DspError::CoefficientCountMismatch, "coefficient count does not match the filter order"},
        {DspError::InvalidFrequency, "frequency must be finite and within the Nyquist interval"},
        {DspError::InvalidOrder, "filter order is invalid"},
        {DspError::InvalidSampleRate, "sample rate must be finite and positive"},
    };
    for (const Case& c : cases) EXPECT_EQ(dsp::to_string(c.error), c.text);
}

}  // namespace
