#include "wefax/phasing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "wefax/model.hpp"

namespace wefax {
namespace {

constexpr LineRate LPM60{0};
constexpr LineRate LPM120{3};
constexpr LineRate LPM240{5};

// Column sums of one line: +1 over [start, start + len) (wrapping), -1 elsewhere.
struct Columns {
    std::vector<double> sums;
    std::vector<std::uint32_t> counts;
};

Columns pulse_line(std::size_t width, std::size_t start, std::size_t len) {
    Columns c{std::vector<double>(width, -1.0), std::vector<std::uint32_t>(width, 1)};
    for (std::size_t i = 0; i < len; ++i) {
        c.sums[(start + i) % width] = 1.0;
    }
    return c;
}

TEST(FindPhasingPulse, SearchesTheBrightestWrappingWindow) {
    const Columns wrapped = pulse_line(1810, 1790, 90);  // columns 1790..1809 and 0..69
    const auto p = find_phasing_pulse(wrapped.sums, wrapped.counts);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->position, 1790U);
    EXPECT_DOUBLE_EQ(p->score, 1.0);

    Columns twins = pulse_line(100, 60, 5);
    for (std::size_t i = 10; i < 15; ++i) {
        twins.sums[i] = 1.0;
    }
    const auto t = find_phasing_pulse(twins.sums, twins.counts);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->position, 10U);  // equal windows: the lower start

    // One filled column: every window that holds it is equal, the first of them wins.
    std::vector<double> sums(100, 0.0);
    std::vector<std::uint32_t> counts(100, 0);
    sums[37] = 3.0;
    counts[37] = 3;
    const auto one = find_phasing_pulse(sums, counts);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->position, 33U);
    EXPECT_DOUBLE_EQ(one->score, 0.1);

    counts[37] = 0;
    EXPECT_FALSE(find_phasing_pulse(sums, counts).has_value());
    const std::vector<double> narrow(1, 1.0);
    const std::vector<std::uint32_t> narrow_counts(1, 1);
    EXPECT_FALSE(
        find_phasing_pulse(narrow, narrow_counts).has_value());  // window as wide as the line
}

TEST(LineRateCandidate, NominalLengthAndColumns) {
    const auto c = LineRateCandidate::create(LPM120, 1810, 11025);
    EXPECT_DOUBLE_EQ(c.samples_per_line, 5512.5);
    EXPECT_EQ(c.sums.size(), 1810U);
    EXPECT_EQ(c.block_counts.size(), 1810U);
    EXPECT_TRUE(c.pulses.empty());
}

TEST(LineRateCandidate, ColumnsAreThoseOfTheExactQuotient) {
    // Line lengths with awkward fractions; every sample lands in the column the quotient
    // elapsed / samples_per_line puts it in, including the ones right on a boundary.
    for (const auto& [rate, fs] :
         {std::pair{LPM120, 11025U}, std::pair{LineRate::Lpm90, 7239U},
          std::pair{LineRate::Lpm100, 44100U}, std::pair{LineRate::Lpm180, 22050U},
          std::pair{LPM240, 6000U}, std::pair{LPM60, 48000U}}) {
        auto c = LineRateCandidate::create(rate, 905, fs);
        std::vector<std::uint32_t> want(905, 0);
        const auto samples = static_cast<std::uint64_t>(c.samples_per_line * 7.5);
        for (std::uint64_t i = 0; i < samples; ++i) {
            const double elapsed = static_cast<double>(i);
            const double pos = elapsed / c.samples_per_line;
            const double line = std::floor(pos);
            want[std::min<std::size_t>(static_cast<std::size_t>((pos - line) * 905.0), 904)] += 1;
            c.accumulate(1.0, elapsed);
        }
        EXPECT_EQ(c.counts, want) << fs;
    }
}

// Phasing lines of a transmitter whose line is `true_length` samples, pulse of 90 columns
// starting at `pulse` of 1810, fed to a candidate that assumes 4000 samples per line.
LineRateCandidate phase(double true_length, double pulse, std::uint64_t samples) {
    auto c = LineRateCandidate::create(LPM120, 1810, 8000);
    for (std::uint64_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / true_length;
        const double col = std::fmod((t - std::floor(t)) * 1810.0 - pulse + 1810.0, 1810.0);
        c.accumulate(col < 90.0 ? 1.0 : -1.0, static_cast<double>(i));
    }
    return c;
}

TEST(LineRateCandidate, BlockPulsesFollowTheDriftAndTheFitCorrectsTheLength) {
    const double drift = 0.5;  // pixels per line: the transmitter's lines are longer
    const double true_length = 4000.0 * (1.0 + drift / 1810.0);
    // 40 lines and one sample more: the sample that opens block 5 closes block 4.
    const auto c = phase(true_length, 400.0, 40 * 4000 + 1);
    ASSERT_EQ(c.pulses.size(), 5U);
    for (std::size_t k = 0; k < c.pulses.size(); ++k) {
        EXPECT_DOUBLE_EQ(c.pulses[k].line, 8.0 * static_cast<double>(k) + 4.0);
        EXPECT_NEAR(c.pulses[k].position, 400.0 + drift * c.pulses[k].line, 1.5) << k;
    }
    const std::vector<LineRateCandidate> list{c};
    const auto fit = fit_phasing(list, 1000, Ioc::Ioc576);
    ASSERT_TRUE(fit.has_value());
    EXPECT_NEAR(fit->samples_per_line, true_length, 0.1);
    EXPECT_EQ(fit->line_rate, LPM120);
    EXPECT_EQ(fit->ioc, Ioc::Ioc576);
    EXPECT_EQ(fit->block_pulses, 5U);
    const auto whole = find_phasing_pulse(c.sums, c.counts);
    ASSERT_TRUE(whole.has_value());
    EXPECT_DOUBLE_EQ(fit->epoch, 1000.0 + static_cast<double>(whole->position) / 1810.0 * 4000.0);
}

// A candidate whose whole-phasing sums hold a clean pulse at `at`, with the given block pulses.
LineRateCandidate with_pulses(LineRate rate, std::vector<BlockPulse> pulses, std::size_t at = 0,
                              double white = 1.0) {
    auto c = LineRateCandidate::create(rate, 1810, 48000);
    const Columns line = pulse_line(1810, at, 90);
    c.sums = line.sums;
    for (std::size_t i = 0; i < 90; ++i) {
        c.sums[(at + i) % 1810] = white;
    }
    c.counts = line.counts;
    c.pulses = std::move(pulses);
    return c;
}

TEST(FitPhasing, UnwrapsPulsePositionsAcrossTheLineEnd) {
    struct Case {
        std::vector<BlockPulse> pulses;
        double slope;  // pixels per line
    };
    const Case cases[] = {
        {{{4.0, 1800.0}, {12.0, 5.0}, {20.0, 15.0}}, 200.0 / 128.0},      // 1800, 1815, 1825
        {{{4.0, 10.0}, {12.0, 1805.0}, {20.0, 1795.0}}, -200.0 / 128.0},  // 10, -5, -15
        {{{4.0, 1800.0}, {12.0, 5.0}}, 0.0},  // fewer than 3: nominal length
        {{}, 0.0},
    };
    for (const Case& c : cases) {
        const std::vector<LineRateCandidate> list{with_pulses(LPM120, c.pulses)};
        const auto fit = fit_phasing(list, 0, Ioc::Ioc576);
        ASSERT_TRUE(fit.has_value());
        EXPECT_DOUBLE_EQ(fit->samples_per_line, 24000.0 + c.slope * 24000.0 / 1810.0)
            << c.pulses.size();
        EXPECT_EQ(fit->block_pulses, c.pulses.size());
    }
}

// Under fading the pulse moves between the two paths from block to block; a slope through
// pulses that scatter about their line is no measurement, and the length stays nominal.
TEST(FitPhasing, UsesASlopeOnlyWhenItsPulsesAgree) {
    struct Case {
        std::vector<BlockPulse> pulses;
        bool used;
    };
    const Case cases[] = {
        {{{4.0, 100.0}, {12.0, 101.0}, {20.0, 103.0}, {28.0, 104.0}}, true},  // within a pixel
        {{{4.0, 100.0}, {12.0, 103.0}, {20.0, 102.0}}, true},                 // 1.3 px off
        {{{4.0, 100.0}, {12.0, 107.0}, {20.0, 100.0}, {28.0, 107.0}, {36.0, 100.0}}, false},
        {{{4.0, 100.0}, {12.0, 101.0}, {20.0, 102.0}, {28.0, 110.0}}, false},  // one outlier
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pulses.size());
        const std::vector<LineRateCandidate> list{with_pulses(LPM120, c.pulses)};
        const auto fit = fit_phasing(list, 0, Ioc::Ioc576);
        ASSERT_TRUE(fit.has_value());
        EXPECT_EQ(fit->has_slope(), c.used);
        EXPECT_EQ(fit->slope_rejected, !c.used);
        EXPECT_EQ(fit->block_pulses, c.pulses.size());
        if (c.used) {
            EXPECT_NE(fit->samples_per_line, 24000.0);
            EXPECT_LE(fit->pulse_residual, MAX_PULSE_RESIDUAL);
        } else {
            EXPECT_DOUBLE_EQ(fit->samples_per_line, 24000.0);
            EXPECT_GT(fit->pulse_residual, MAX_PULSE_RESIDUAL);
        }
    }
}

TEST(FitPhasing, ChoosesTheStrongestPulseAndKeepsTheEarlierOnATie) {
    const std::vector<LineRateCandidate> tie{with_pulses(LPM60, {}, 100),
                                             with_pulses(LPM120, {}, 200)};
    auto fit = fit_phasing(tie, 0, Ioc::Ioc576);
    ASSERT_TRUE(fit.has_value());
    EXPECT_EQ(fit->line_rate, LPM60);
    EXPECT_DOUBLE_EQ(fit->epoch, 100.0 / 1810.0 * 48000.0);

    // A weaker pulse (score 0.9) first, a clean one later: the later one wins.
    const std::vector<LineRateCandidate> stronger{with_pulses(LPM60, {}, 100, 0.8),
                                                  with_pulses(LPM240, {}, 200)};
    fit = fit_phasing(stronger, 0, Ioc::Ioc576);
    ASSERT_TRUE(fit.has_value());
    EXPECT_EQ(fit->line_rate, LPM240);

    // Score below 0.5 is no pulse at all; no candidates, no fit.
    const std::vector<LineRateCandidate> weak{with_pulses(LPM60, {}, 100, -0.1)};
    EXPECT_FALSE(fit_phasing(weak, 0, Ioc::Ioc576).has_value());
    EXPECT_FALSE(fit_phasing({}, 0, Ioc::Ioc576).has_value());
}

}  // namespace
}  // namespace wefax
