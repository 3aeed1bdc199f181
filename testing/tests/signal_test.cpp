#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

#include "testsig/testsig.hpp"

namespace {

using testsig::SignalParams;
using testsig::TransmissionBuilder;

// The frequency of a steady sinusoid from samples [first, last): x[n−1] + x[n+1] = 2 cos ω x[n],
// solved in the least-squares sense over the window. Exact for a pure tone.
double tone_frequency(std::span<const float> x, std::size_t first, std::size_t last, double fs) {
    double num = 0.0;
    double den = 0.0;
    for (std::size_t n = std::max<std::size_t>(first, 1); n + 1 < last; ++n) {
        num += static_cast<double>(x[n]) * (static_cast<double>(x[n - 1]) + x[n + 1]);
        den += 2.0 * static_cast<double>(x[n]) * x[n];
    }
    return std::acos(std::clamp(num / den, -1.0, 1.0)) * fs / (2.0 * std::numbers::pi);
}

// Sample positions at which the carrier crosses from black to above the centre frequency, judged
// over a short sliding window: the centre of the first window above the centre after one below
// centre − deviation/2.
std::vector<std::size_t> rising_edges(std::span<const float> x, std::size_t first, std::size_t last,
                                      double fs, double centre = 1900.0, double deviation = 400.0) {
    std::vector<std::size_t> edges;
    bool high = true;  // no edge until the carrier was seen black
    for (std::size_t n = first; n + 4 < last; ++n) {
        const double f = tone_frequency(x, n, n + 5, fs);
        if (high && f < centre - deviation / 2) high = false;
        if (!high && f > centre) {
            high = true;
            edges.push_back(n + 2);
        }
    }
    return edges;
}

TEST(Signal, GreyLevelsSendTheirFrequencies) {
    struct Case {
        std::uint32_t fs;
        bool narrow;
        double black, grey128, white;
    };
    constexpr Case cases[] = {
        {6000, false, 1500.0, 1500.0 + 128.0 / 255.0 * 800.0, 2300.0},
        {11025, false, 1500.0, 1500.0 + 128.0 / 255.0 * 800.0, 2300.0},
        {48000, true, 1750.0, 1750.0 + 128.0 / 255.0 * 300.0, 2050.0},
    };
    for (const auto& c : cases) {
        SignalParams p;
        p.sample_rate = c.fs;
        p.lines_per_minute = 60;
        p.narrow = c.narrow;
        testsig::GreyImage im(3, 1);
        im.at(0, 0) = 0;
        im.at(1, 0) = 128;
        im.at(2, 0) = 255;
        const auto tx = TransmissionBuilder(p).add_image(im).render();
        ASSERT_EQ(tx.samples.size(), c.fs);  // one line of exactly one second
        const double third = c.fs / 3.0;
        const double expected[] = {c.black, c.grey128, c.white};
        for (int k = 0; k < 3; ++k) {
            const auto a = static_cast<std::size_t>(third * (k + 0.25));
            const auto b = static_cast<std::size_t>(third * (k + 0.75));
            EXPECT_NEAR(tone_frequency(tx.samples, a, b, c.fs), expected[k], 0.05)
                << c.fs << " pixel " << k;
            EXPECT_DOUBLE_EQ(testsig::grey_frequency(static_cast<std::uint8_t>(k == 0   ? 0
                                                                               : k == 1 ? 128
                                                                                        : 255),
                                                     p),
                             expected[k]);
        }
    }
}

TEST(Signal, CarrierIsPhaseContinuousAndAtTheAmplitude) {
    SignalParams p;
    p.sample_rate = 8000;
    p.amplitude = 0.3;
    const auto tx =
        TransmissionBuilder(p).add_start_tone(576, 1.0).add_constant(2300.0, 0.5).render();
    // A phase jump would show as a sample-to-sample step larger than the steepest slope allows.
    const double max_step = 0.3 * 2.0 * std::numbers::pi * 2300.0 / 8000.0 * 1.001;
    float peak = 0.0f;
    for (std::size_t n = 1; n < tx.samples.size(); ++n) {
        ASSERT_LE(std::abs(tx.samples[n] - tx.samples[n - 1]), max_step) << n;
        peak = std::max(peak, std::abs(tx.samples[n]));
    }
    EXPECT_NEAR(peak, 0.3f, 0.002f);
}

TEST(Signal, AptTonesSwitchAtTheirRates) {
    struct Case {
        std::uint32_t fs;
        int tone;  // 576, 288, or 0 for the stop tone
        double rate;
    };
    constexpr Case cases[] = {
        {11025, 576, 300.0}, {11025, 288, 675.0}, {11025, 0, 450.0}, {48000, 288, 675.0}};
    for (const auto& c : cases) {
        SignalParams p;
        p.sample_rate = c.fs;
        TransmissionBuilder b(p);
        if (c.tone == 0) {
            b.add_stop_tone(2.0);
        } else {
            b.add_start_tone(c.tone, 2.0);
        }
        const auto tx = b.render();
        ASSERT_EQ(tx.samples.size(), 2 * c.fs);
        const auto edges = rising_edges(tx.samples, 0, tx.samples.size(), c.fs);
        // Black first, so every period holds one rising edge.
        EXPECT_EQ(static_cast<double>(edges.size()), 2.0 * c.rate) << c.fs << " " << c.rate;
        ASSERT_GE(edges.size(), 2u);
        const double period = static_cast<double>(edges.back() - edges.front()) /
                              static_cast<double>(edges.size() - 1);
        EXPECT_NEAR(period, c.fs / c.rate, 0.05) << c.fs << " " << c.rate;
    }
}

TEST(Signal, LineClockErrorAndOffsetPlaceTheLines) {
    for (double ppm : {0.0, 100.0, -100.0}) {
        SignalParams p;
        p.sample_rate = 48000;
        p.lines_per_minute = 240;  // 12000 samples per line
        p.clock_error_ppm = ppm;
        p.line_offset = 0.3;
        testsig::GreyImage im(4, 1, 255);
        im.at(0, 0) = 0;
        im.at(2, 0) = 0;
        const auto tx =
            TransmissionBuilder(p).add_silence(0.1).add_phasing(30).add_image(im).render();
        const double line = 12000.0 * (1.0 + ppm * 1e-6);
        EXPECT_DOUBLE_EQ(tx.samples_per_line, line);

        // Phasing opens 0.3 into a line: the first whole line begins 0.7 lines after it.
        const double phasing = 4800.0;
        const double first_line = phasing + 0.7 * line;
        const auto edges = rising_edges(tx.samples, 4800, tx.samples.size(), 48000.0);
        ASSERT_EQ(edges.size(), 30u + 2u) << ppm;  // 30 pulses, then two white pixels of the image
        EXPECT_NEAR(static_cast<double>(edges[0]), first_line, 3.0) << ppm;
        // Over 29 lines ±100 ppm moves the pulse by about 35 samples.
        EXPECT_NEAR(static_cast<double>(edges[29] - edges[0]), 29.0 * line, 2.0) << ppm;

        // The pulse covers the first 5 % of the line: find where it falls back to black.
        const auto end = static_cast<std::size_t>(first_line + 0.05 * line);
        EXPECT_LT(tone_frequency(tx.samples, end + 3, end + 40, 48000.0), 1501.0);
        EXPECT_GT(tone_frequency(tx.samples, end - 40, end - 3, 48000.0), 2299.0);

        ASSERT_TRUE(tx.first_image_sample);
        EXPECT_NEAR(*tx.first_image_sample, first_line + 30.0 * line, 1e-6) << ppm;
        // Pixel x of a row starts x/W into the line (the edge finder's own bias is a few samples).
        EXPECT_NEAR(static_cast<double>(edges[30]), *tx.first_image_sample + 0.25 * line, 3.0);
        EXPECT_NEAR(static_cast<double>(edges[31]), *tx.first_image_sample + 0.75 * line, 3.0);
        EXPECT_EQ(tx.first_sample_of(testsig::SegmentKind::Phasing), 4800u);
    }
}

TEST(Signal, TruthHoldsTheImagesInOrder) {
    const auto a = testsig::test_chart(64, 5);
    const auto b = testsig::map_chart(64, 3, 9);
    const auto tx = TransmissionBuilder().add_phasing(2).add_image(a).add_image(b).render();
    ASSERT_EQ(tx.truth.width, 64u);
    ASSERT_EQ(tx.truth.height, 8u);
    EXPECT_TRUE(std::equal(a.pixels.begin(), a.pixels.end(), tx.truth.pixels.begin()));
    EXPECT_TRUE(std::equal(b.pixels.begin(), b.pixels.end(), tx.truth.pixels.begin() + 5 * 64));
    EXPECT_THROW(TransmissionBuilder().add_image(a).add_image(testsig::test_chart(32, 2)),
                 std::invalid_argument);
}

TEST(Signal, NoiseHasTheStatedLevelAndSeed) {
    SignalParams p;
    p.sample_rate = 8000;
    p.amplitude = 0.5;
    p.snr_db = 10.0;
    p.seed = 3;
    const auto tx = TransmissionBuilder(p).add_silence(4.0).render();
    // Carrier power 0.125, a tenth of it within 3 kHz of a 4 kHz wide spectrum.
    const double expected = 0.125 / 10.0 * 4000.0 / 3000.0;
    double sum = 0.0, sum2 = 0.0;
    for (float x : tx.samples) {
        sum += x;
        sum2 += static_cast<double>(x) * x;
    }
    const double n = static_cast<double>(tx.samples.size());
    EXPECT_NEAR(sum / n, 0.0, 0.002);
    EXPECT_NEAR(sum2 / n, expected, expected * 0.03);

    EXPECT_EQ(TransmissionBuilder(p).add_silence(4.0).render().samples, tx.samples);
    p.seed = 4;
    EXPECT_NE(TransmissionBuilder(p).add_silence(4.0).render().samples, tx.samples);

    // A noise segment alone carries noise at the carrier's own power.
    SignalParams q;
    q.sample_rate = 8000;
    q.amplitude = 0.5;
    const auto noise = TransmissionBuilder(q).add_noise(4.0).render();
    double power = 0.0;
    for (float x : noise.samples) power += static_cast<double>(x) * x;
    EXPECT_NEAR(power / static_cast<double>(noise.samples.size()), 0.125, 0.125 * 0.03);
}

TEST(Channel, TuningOffsetMovesEveryFrequency) {
    SignalParams p;
    p.sample_rate = 11025;
    p.tuning_offset_hz = 210.0;
    const auto tx =
        TransmissionBuilder(p).add_constant(1500.0, 1.0).add_constant(2300.0, 1.0).render();
    EXPECT_NEAR(tone_frequency(tx.samples, 1000, 10000, 11025.0), 1710.0, 0.05);
    EXPECT_NEAR(tone_frequency(tx.samples, 12000, 21000, 11025.0), 2510.0, 0.05);
}

// The Doppler spectrum exp(−f² / 2σ²) with σ half the spread has the autocorrelation
// exp(−2π²σ²Δ²).
TEST(Channel, FadingTapsHaveAGaussianDopplerSpectrum) {
    for (const double spread : {1.0, 2.0}) {
        SCOPED_TRACE(spread);
        constexpr double RATE = 100.0;
        const auto taps = testsig::fading_taps(spread, RATE, 200000, 7);
        const auto correlation = [&](std::size_t lag) {
            double sum = 0.0;
            for (std::size_t n = 0; n + lag < taps.size(); ++n) {
                sum += taps[n].re * taps[n + lag].re + taps[n].im * taps[n + lag].im;
            }
            return sum / static_cast<double>(taps.size() - lag);
        };
        const double power = correlation(0);
        EXPECT_NEAR(power, 1.0, 0.05);
        const double sigma = spread / 2.0;
        for (const double seconds : {0.1, 0.25, 0.5}) {
            const double expected = std::exp(-2.0 * std::numbers::pi * std::numbers::pi * sigma *
                                             sigma * seconds * seconds);
            EXPECT_NEAR(correlation(static_cast<std::size_t>(seconds * RATE)) / power, expected,
                        0.05)
                << seconds << " s";
        }
    }
    const auto a = testsig::fading_taps(1.0, 100.0, 50, 3);
    const auto b = testsig::fading_taps(1.0, 100.0, 50, 3);
    const auto c = testsig::fading_taps(1.0, 100.0, 50, 4);
    EXPECT_EQ(a.front().re, b.front().re);
    EXPECT_EQ(a.back().im, b.back().im);
    EXPECT_NE(a.front().re, c.front().re);
}

// Two faded paths of a steady carrier add up to one complex Gaussian gain: the mean power is the
// sent one and the power falls 10 dB below it a tenth of the time or so (Rayleigh: 1 − e^−0.1).
TEST(Channel, FadingKeepsTheMeanPowerAndFadesLikeRayleigh) {
    SignalParams p;
    p.sample_rate = 8000;
    p.amplitude = 0.5;
    p.fading = testsig::Fading{.spread_hz = 2.0, .delay_ms = 2.0};
    p.channel_seed = 5;
    const auto tx = TransmissionBuilder(p).add_constant(1900.0, 400.0).render();
    ASSERT_EQ(tx.samples.size(), 400U * 8000U);
    constexpr std::size_t BLOCK = 80;  // 10 ms
    double total = 0.0;
    std::size_t deep = 0;
    std::size_t blocks = 0;
    for (std::size_t b = 0; b + BLOCK <= tx.samples.size(); b += BLOCK, ++blocks) {
        double power = 0.0;
        for (std::size_t k = b; k < b + BLOCK; ++k) power += double{tx.samples[k]} * tx.samples[k];
        power /= BLOCK * 0.125;  // relative to the sent carrier's power
        total += power;
        deep += power < 0.1;
    }
    EXPECT_NEAR(total / static_cast<double>(blocks), 1.0, 0.1);
    EXPECT_NEAR(static_cast<double>(deep) / static_cast<double>(blocks), 1.0 - std::exp(-0.1),
                0.035);

    EXPECT_EQ(TransmissionBuilder(p).add_constant(1900.0, 2.0).render().samples,
              std::vector<float>(tx.samples.begin(), tx.samples.begin() + 16000));
    p.channel_seed = 6;
    EXPECT_NE(TransmissionBuilder(p).add_constant(1900.0, 2.0).render().samples,
              std::vector<float>(tx.samples.begin(), tx.samples.begin() + 16000));
}

// The second path repeats the signal delay_ms later: a carrier that starts after silence
// reaches the delayed path only then, and a frozen channel adds the two paths with fixed gains.
TEST(Channel, SecondPathArrivesTheDelayLater) {
    SignalParams p;
    p.sample_rate = 8000;
    p.fading = testsig::Fading{.spread_hz = 0.001, .delay_ms = 5.0};  // 40 samples
    const auto tx = TransmissionBuilder(p).add_silence(0.5).add_constant(1000.0, 0.5).render();
    // Before the delayed path arrives the signal is the direct path alone, a steady carrier; as
    // both run, again a steady carrier of another amplitude and phase.
    const auto peak = [&](std::size_t a, std::size_t b) {
        float m = 0.0f;
        for (std::size_t k = a; k < b; ++k) m = std::max(m, std::abs(tx.samples[k]));
        return m;
    };
    for (std::size_t k = 0; k < 4000; ++k) ASSERT_EQ(tx.samples[k], 0.0f) << k;
    EXPECT_NEAR(tone_frequency(tx.samples, 4002, 4038, 8000.0), 1000.0, 0.5);
    EXPECT_NEAR(tone_frequency(tx.samples, 4042, 7900, 8000.0), 1000.0, 0.05);
    EXPECT_GT(std::abs(peak(4002, 4038) - peak(4042, 7900)), 0.01f);
}

TEST(Channel, StaticCrashesHaveTheirRateAndLevel) {
    SignalParams p;
    p.sample_rate = 8000;
    p.amplitude = 0.5;
    p.crashes = testsig::StaticCrashes{.per_second = 5.0, .level = 30.0, .decay_ms = 2.0};
    const auto tx = TransmissionBuilder(p).add_silence(120.0).render();
    // Each crash brings level² · amplitude² · decay / 2 of energy (in sample units).
    const double expected = 5.0 * 30.0 * 30.0 * 0.25 * 0.002 / 2.0;
    double power = 0.0;
    std::size_t bursts = 0;
    std::size_t quiet = 0;
    for (const float x : tx.samples) {
        power += double{x} * x;
        if (std::abs(x) > 1e-3f) {
            bursts += quiet > 400;  // 50 ms of quiet between bursts
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    EXPECT_NEAR(power / static_cast<double>(tx.samples.size()), expected, 0.25 * expected);
    EXPECT_NEAR(static_cast<double>(bursts), 600.0 * std::exp(-5.0 * 0.06), 60.0);
}

TEST(Channel, InBandCarrierIsAddedAtItsLevel) {
    SignalParams p;
    p.sample_rate = 11025;
    p.amplitude = 0.5;
    p.carrier = testsig::InBandCarrier{.frequency_hz = 1700.0, .level = 0.3};
    const auto tx = TransmissionBuilder(p).add_silence(1.0).render();
    EXPECT_NEAR(tone_frequency(tx.samples, 0, tx.samples.size(), 11025.0), 1700.0, 0.05);
    const float peak = *std::ranges::max_element(tx.samples);
    EXPECT_NEAR(peak, 0.15f, 0.001f);
}

TEST(Charts, MapChartIsSeededAndHasNoLongVerticalLines) {
    const auto a = testsig::map_chart(1810, 300, 1);
    EXPECT_EQ(a.pixels, testsig::map_chart(1810, 300, 1).pixels);
    EXPECT_NE(a.pixels, testsig::map_chart(1810, 300, 2).pixels);
    std::size_t black = 0;
    std::size_t longest = 0;
    for (std::size_t x = 0; x < a.width; ++x) {
        std::size_t run = 0;
        for (std::size_t y = 0; y < a.height; ++y) {
            run = a.at(x, y) < 128 ? run + 1 : 0;
            longest = std::max(longest, run);
            black += a.at(x, y) < 128;
        }
    }
    EXPECT_LT(longest, a.height / 4);
    // Mostly white, as charts are; enough drawn to measure.
    EXPECT_GT(black, a.pixels.size() / 50);
    EXPECT_LT(black, a.pixels.size() / 3);
}

}  // namespace
