/*
 * Tests the low-pass design and cascade processing: DC and cutoff gains for many orders and rates,
 * exact section coefficients, the order of rejected specs, agreement with a plain difference
 * equation, block versus sample results, and decay of states to zero.
 */
#include "dsp/biquad.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace {

using dsp::BiquadCascade;
using dsp::BiquadSection;
using dsp::design_low_pass;
using dsp::DspError;

// Evaluates the product of each section's transfer function at z^-1 = e^(-j 2 pi f / fs); f = 0
// gives z^-1 = 1.
double magnitude(const BiquadCascade& cascade, double frequency, double sample_rate) {
    const std::complex<double> z1 =
        std::polar(1.0, -2.0 * std::numbers::pi * frequency / sample_rate);
    std::complex<double> h = 1.0;
    for (const BiquadSection& s : cascade.sections()) {
        h *= (s.b0 + s.b1 * z1 + s.b2 * z1 * z1) / (1.0 + s.a1 * z1 + s.a2 * z1 * z1);
    }
    return std::abs(h);
}

TEST(DesignLowPass, UnitGainAtDcAndHalfPowerAtCutoff) {
    struct Rate {
        double sample_rate;
        double cutoff;
    };
    // Cutoffs from near DC (4 Hz at 11025) to near Nyquist (2700 of 3000), each for orders 1 to 8.
    const Rate rates[] = {{8000.0, 1800.0}, {11025.0, 4.0}, {48000.0, 1800.0}, {6000.0, 2700.0}};
    for (const Rate& r : rates) {
        for (unsigned order = 1; order <= 8; ++order) {
            auto lp =
                design_low_pass({.order = order, .sample_rate = r.sample_rate, .cutoff = r.cutoff});
            ASSERT_TRUE(lp);
            // Order 5 needs two pairs and one real pole, so three sections.
            EXPECT_EQ(lp->sections().size(), (order + 1) / 2);
            EXPECT_NEAR(magnitude(*lp, 0.0, r.sample_rate), 1.0,
                        1e-8);  // 4 Hz poles sit close to z = 1
            // Half power at the cutoff, about 0.7071, is what the prewarped constant k places
            // there.
            EXPECT_NEAR(magnitude(*lp, r.cutoff, r.sample_rate), std::sqrt(0.5), 1e-9)
                << "order " << order << " at " << r.sample_rate;
        }
    }
}

TEST(DesignLowPass, ConstantInputSettlesToItself) {
    auto lp = design_low_pass({.order = 3, .sample_rate = 48000.0, .cutoff = 1800.0});
    ASSERT_TRUE(lp);
    double y = 0.0;
    // After 2000 steps the transient of an 1800 Hz cutoff is expected to have died out; unit DC
    // gain leaves the constant unchanged.
    for (int i = 0; i < 2000; ++i) y = lp->process(1900.0);
    EXPECT_NEAR(y, 1900.0, 1e-9);
}

TEST(DesignLowPass, SectionLayout) {
    const double fs = 8000.0;
    const double fc = 1000.0;
    const double k = std::tan(std::numbers::pi * fc / fs);
    auto pair_a2 = [k](double c) {
        return (1.0 - 2.0 * c * k + k * k) / (1.0 + 2.0 * c * k + k * k);
    };

    auto first = design_low_pass({.order = 1, .sample_rate = fs, .cutoff = fc});
    ASSERT_TRUE(first);
    ASSERT_EQ(first->sections().size(), 1u);
    const BiquadSection s = first->sections()[0];
    EXPECT_DOUBLE_EQ(s.b0, k / (1.0 + k));
    EXPECT_DOUBLE_EQ(s.b1, k / (1.0 + k));
    EXPECT_EQ(s.b2, 0.0);
    EXPECT_DOUBLE_EQ(s.a1, (k - 1.0) / (k + 1.0));
    EXPECT_EQ(s.a2, 0.0);

    // Order 3: the pair at 60 degrees, then the real pole.
    auto third = design_low_pass({.order = 3, .sample_rate = fs, .cutoff = fc});
    ASSERT_TRUE(third);
    ASSERT_EQ(third->sections().size(), 2u);
    // For order 3 the single pair has m = 2, so c = cos(2 pi / 6) = 0.5.
    EXPECT_DOUBLE_EQ(third->sections()[0].a2, pair_a2(0.5));
    EXPECT_EQ(third->sections()[1].b2, 0.0);
    EXPECT_EQ(third->sections()[1].a2, 0.0);

    // Order 4: two pairs, the most damped first, no first-order section.
    auto fourth = design_low_pass({.order = 4, .sample_rate = fs, .cutoff = fc});
    ASSERT_TRUE(fourth);
    ASSERT_EQ(fourth->sections().size(), 2u);
    // For order 4 the pairs have m = 1 and 3, giving cos(pi/8) then cos(3 pi/8).
    EXPECT_DOUBLE_EQ(fourth->sections()[0].a2, pair_a2(std::cos(std::numbers::pi / 8.0)));
    EXPECT_DOUBLE_EQ(fourth->sections()[1].a2, pair_a2(std::cos(3.0 * std::numbers::pi / 8.0)));
}

TEST(DesignLowPass, RefusesBadSpecsInOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        dsp::LowPassSpec spec;
        DspError error;
    };
    // The first case also has a negative sample rate, so it only passes if the order is checked
    // first; 4000 Hz at 8000 is refused because Nyquist itself is excluded.
    const Case cases[] = {
        {{0, -1.0, 100.0}, DspError::InvalidOrder},  // the order is tested first
        {{2, 0.0, 100.0}, DspError::InvalidSampleRate},
        {{2, -8000.0, 100.0}, DspError::InvalidSampleRate},
        {{2, nan, 100.0}, DspError::InvalidSampleRate},
        {{2, inf, 100.0}, DspError::InvalidSampleRate},
        {{2, 8000.0, 4000.0}, DspError::InvalidFrequency},  // exactly Nyquist
        {{2, 8000.0, 0.0}, DspError::InvalidFrequency},
        {{2, 8000.0, -5.0}, DspError::InvalidFrequency},
        {{2, 8000.0, nan}, DspError::InvalidFrequency},
    };
    for (const Case& c : cases) {
        auto lp = design_low_pass(c.spec);
        ASSERT_FALSE(lp);
        EXPECT_EQ(lp.error(), c.error);
    }
}

TEST(BiquadCascade, CreateRefusesBadSections) {
    // An empty list is refused before any coefficient check.
    EXPECT_EQ(BiquadCascade::create({}).error(), DspError::CoefficientCountMismatch);
    const BiquadSection good{.b0 = 1.0};
    const BiquadSection bad{.b0 = 1.0, .a2 = std::numeric_limits<double>::quiet_NaN()};
    // The NaN sits in the second section, so every section is scanned, not just the first.
    EXPECT_EQ(BiquadCascade::create({good, bad}).error(), DspError::NonFiniteCoefficients);
    EXPECT_TRUE(BiquadCascade::create({good}));
}

TEST(BiquadCascade, MatchesDifferenceEquationOfEachSection) {
    const std::vector<BiquadSection> sections{{0.2, 0.3, -0.1, -0.5, 0.25},
                                              {1.0, -0.4, 0.0, 0.3, 0.0}};
    auto cascade = BiquadCascade::create(sections);
    ASSERT_TRUE(cascade);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    // Direct form I histories per section: x[n-1], x[n-2], y[n-1], y[n-2].
    std::vector<std::array<double, 4>> hist(sections.size(), {0, 0, 0, 0});
    for (int n = 0; n < 500; ++n) {
        double v = d(rng);
        const double x0 = v;
        for (std::size_t i = 0; i < sections.size(); ++i) {
            const BiquadSection& s = sections[i];
            auto& h = hist[i];
            // Each section's output feeds the next as its input v; h shifts to {x[n-1], x[n-2],
            // y[n-1], y[n-2]} after the step.
            const double y = s.b0 * v + s.b1 * h[0] + s.b2 * h[1] - s.a1 * h[2] - s.a2 * h[3];
            h = {v, h[0], y, h[2]};
            v = y;
        }
        // Only the first input and the last section's output are compared, against a 1e-12
        // tolerance.
        EXPECT_NEAR(cascade->process(x0), v, 1e-12);
    }
}

TEST(BiquadCascade, BlockProcessingMatchesSampleBySample) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (unsigned order : {2u, 3u, 4u, 5u}) {
        auto single =
            design_low_pass({.order = order, .sample_rate = 8000.0, .cutoff = 900.0}).value();
        // A copy of the designed filter, so both start from the same state.
        auto blocked = single;
        // Neither filter is reset between lengths, so state carries across blocks, including an
        // empty one; results must match exactly.
        for (std::size_t len : {1u, 3u, 100u, 0u, 257u}) {
            std::vector<double> data(len);
            for (double& v : data) v = d(rng);
            std::vector<double> expected;
            for (double v : data) expected.push_back(single.process(v));
            blocked.process_block(data);
            ASSERT_EQ(data, expected) << "order " << order;
        }
    }
}

TEST(BiquadCascade, DecayFlushesStatesToZero) {
    auto lp = design_low_pass({.order = 2, .sample_rate = 48000.0, .cutoff = 5.0});
    ASSERT_TRUE(lp);
    lp->process(1.0);
    double y = 1.0;
    int steps = 0;
    // A 5 Hz cutoff at 48000 Hz decays slowly; the cap of ten million steps stops the loop if the
    // output never reaches zero.
    while (y != 0.0 && steps < 10'000'000) {
        y = lp->process(0.0);
        ++steps;
        // Every nonzero output must be at least the smallest normal double.
        ASSERT_FALSE(y != 0.0 && std::fabs(y) < dsp::SMALLEST_NORMAL) << "subnormal output";
    }
    EXPECT_EQ(y, 0.0);
}

}  // namespace
