#include <gtest/gtest.h>

#include "testsig/testsig.hpp"

namespace {

using testsig::GreyImage;

// The image with its content moved `shift` pixels to the right, circularly, from row `from` on.
GreyImage shifted(const GreyImage& im, long shift, std::size_t from = 0) {
    GreyImage out = im;
    const long w = static_cast<long>(im.width);
    for (std::size_t y = from; y < im.height; ++y) {
        for (long x = 0; x < w; ++x) {
            out.at(static_cast<std::size_t>(((x + shift) % w + w) % w), y) =
                im.at(static_cast<std::size_t>(x), y);
        }
    }
    return out;
}

TEST(Measure, CorrelationAfterTheBestShift) {
    const auto truth = testsig::test_chart(1810, 120);
    struct Case {
        long shift;
        std::size_t extra_rows;  // rows the decoder drew before the image
        std::size_t missing_rows;
    };
    constexpr Case cases[] = {{0, 0, 0},   {37, 0, 0}, {-100, 0, 0},
                              {905, 0, 0}, {12, 5, 0}, {-3, 0, 40}};
    for (const auto& c : cases) {
        auto decoded = shifted(truth, c.shift);
        decoded.pixels.insert(decoded.pixels.begin(), c.extra_rows * truth.width, 0);
        decoded.pixels.resize(decoded.pixels.size() - c.missing_rows * truth.width);
        const auto m = testsig::compare_charts(testsig::GreyView(decoded.pixels, truth.width),
                                               truth, c.extra_rows);
        EXPECT_NEAR(m.correlation, 1.0, 1e-9) << c.shift;
        EXPECT_EQ(m.shift, c.shift) << c.shift;
        EXPECT_EQ(m.rows, truth.height - c.missing_rows);
    }
}

TEST(Measure, ImperfectAndDegenerateCharts) {
    const auto truth = testsig::map_chart(905, 100, 5);
    // Every other pixel wrong: clearly below 1.
    auto noisy = truth;
    for (std::size_t i = 0; i < noisy.pixels.size(); i += 7)
        noisy.pixels[i] = static_cast<std::uint8_t>(255 - noisy.pixels[i]);
    const auto m = testsig::compare_charts(noisy, truth);
    EXPECT_LT(m.correlation, 0.9);
    EXPECT_GT(m.correlation, 0.5);

    const GreyImage flat(905, 100, 200);
    EXPECT_EQ(testsig::compare_charts(flat, truth).correlation, 0.0);
    EXPECT_EQ(testsig::compare_charts(truth, truth, 100).rows, 0u);
}

TEST(Measure, TruthIsResampledToTheDecodedWidth) {
    const auto truth = testsig::test_chart(905, 60);
    GreyImage wide(1810, 60);
    for (std::size_t y = 0; y < 60; ++y) {
        for (std::size_t x = 0; x < 1810; ++x) wide.at(x, y) = truth.at(x / 2, y);
    }
    const auto m = testsig::compare_charts(shifted(wide, 10), truth);
    EXPECT_NEAR(m.correlation, 1.0, 1e-9);
    EXPECT_EQ(m.shift, 10);
}

TEST(Measure, ShiftsOfRowRangesAndDrift) {
    const auto truth = testsig::test_chart(1810, 200);
    // Half a pixel: the mean of the chart and its one-pixel shift.
    const auto one = shifted(truth, 1);
    GreyImage half = truth;
    for (std::size_t i = 0; i < half.pixels.size(); ++i)
        half.pixels[i] = static_cast<std::uint8_t>((truth.pixels[i] + one.pixels[i] + 1) / 2);
    EXPECT_NEAR(testsig::best_shift(half, truth, 0, 0, 200), 0.5, 0.2);

    // Rows 100 on moved 3 pixels left: the drift from the first 50 rows to the last is −3.
    const auto stepped = shifted(truth, -3, 100);
    EXPECT_NEAR(testsig::best_shift(stepped, truth, 0, 150, 200), -3.0, 0.01);
    EXPECT_NEAR(testsig::drift(stepped, truth, 0), -3.0, 0.01);
    EXPECT_NEAR(testsig::drift(truth, truth, 0), 0.0, 0.01);
    // Wrapping: a drift of 2 pixels across the row end is still 2.
    const auto wrapped = shifted(shifted(truth, 1809), 2, 100);
    EXPECT_NEAR(testsig::drift(wrapped, truth, 0), 2.0, 0.01);
}

}  // namespace
