#include "wefax/raster.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace wefax {
namespace {

Raster counting_raster(std::uint64_t width, std::uint64_t rows) {
    Raster r = Raster::create(width, 100, 10);
    for (std::uint64_t i = 0; i < rows; ++i) {
        r.append_row();
        auto row = r.row(i);
        std::iota(row.begin(), row.end(), std::uint8_t{0});
    }
    return r;
}

std::vector<std::uint8_t> row_of(const Raster& r, std::uint64_t i) {
    const auto row = r.row(i);
    return {row.begin(), row.end()};
}

TEST(Raster, ReservesOneGrowthStepAtATimeUpToTheLimit) {
    Raster r = Raster::create(4, 5, 2);
    EXPECT_EQ(r.pixels.capacity(), 8U);
    EXPECT_EQ(r.row_offsets.capacity(), 2U);
    for (int i = 0; i < 5; ++i) {
        r.append_row();
    }
    EXPECT_EQ(r.rows, 5U);
    EXPECT_EQ(r.pixels.size(), 20U);
    EXPECT_EQ(r.pixels.capacity(), 20U);  // 2 + 2 + the last 1, never past the limit
    EXPECT_EQ(r.row_offsets, std::vector<double>(5, 0.0));
    EXPECT_TRUE(
        std::all_of(r.pixels.begin(), r.pixels.end(), [](std::uint8_t p) { return p == 0; }));
}

TEST(Raster, ShiftRowRotatesByTheChangeOfTheRoundedOffset) {
    Raster r = counting_raster(5, 2);
    r.shift_row(0, 0.4);
    EXPECT_EQ(row_of(r, 0), (std::vector<std::uint8_t>{0, 1, 2, 3, 4}));
    r.shift_row(0, 0.4);
    EXPECT_EQ(row_of(r, 0), (std::vector<std::uint8_t>{1, 2, 3, 4, 0}));
    EXPECT_DOUBLE_EQ(r.row_offsets[0], 0.8);

    r.shift_row(1, -1.0);
    EXPECT_EQ(row_of(r, 1), (std::vector<std::uint8_t>{4, 0, 1, 2, 3}));
    r.shift_row(1, 5.0);  // a whole row width: offset changes, pixels do not
    EXPECT_EQ(row_of(r, 1), (std::vector<std::uint8_t>{4, 0, 1, 2, 3}));
    EXPECT_DOUBLE_EQ(r.row_offsets[1], 4.0);

    // Halves round up on both sides of zero: -2.5 rounds to -2, a shift of 2 to the right.
    Raster h = counting_raster(5, 1);
    h.shift_row(0, -2.5);
    EXPECT_EQ(row_of(h, 0), (std::vector<std::uint8_t>{3, 4, 0, 1, 2}));

    r.shift_row(7, 1.0);  // beyond the last row: nothing
    EXPECT_EQ(r.row_offsets.size(), 2U);
}

TEST(Raster, ShiftAllRowsMovesEveryRowAndZeroDoesNothing) {
    Raster r = counting_raster(5, 3);
    r.shift_all_rows(0);
    EXPECT_EQ(r.row_offsets, std::vector<double>(3, 0.0));
    r.shift_all_rows(-2);
    for (std::uint64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(row_of(r, i), (std::vector<std::uint8_t>{3, 4, 0, 1, 2}));
        EXPECT_DOUBLE_EQ(r.row_offsets[i], -2.0);
    }
}

// White pixels on black, `dots` of them spread evenly over the row, each moving `per_row`
// columns right from row to row.
Raster moving_dots(std::uint64_t width, std::uint64_t rows, std::uint64_t per_row,
                   std::uint64_t dots = 4) {
    Raster r = Raster::create(width, 1000, 100);
    for (std::uint64_t i = 0; i < rows; ++i) {
        r.append_row();
        for (std::uint64_t q = 0; q < dots; ++q) {
            r.row(i)[(q * width / dots + 10 + per_row * i) % width] = 255;
        }
    }
    return r;
}

TEST(EstimateSlant, MeasuresTheDriftOfMovingDots) {
    const Raster r = moving_dots(200, 16, 2);
    const auto x = estimate_slant(r, 0, 16, 8, 1);  // 8 pairs of 16 pixels each
    ASSERT_TRUE(x.has_value());
    EXPECT_DOUBLE_EQ(*x, 2.0);
}

TEST(EstimateSlant, NoneWhenTheMeasurementIsUnreliable) {
    struct Case {
        const char* what;
        Raster raster;
        std::uint64_t first, end, gap, step;
    };
    Raster flat = Raster::create(200, 100, 100);
    for (int i = 0; i < 30; ++i) {
        flat.append_row();
        auto row = flat.row(flat.rows - 1);
        std::fill(row.begin(), row.end(), std::uint8_t{100});
        row[5] = 107;  // contrast 7, just below what a pair needs
    }
    std::vector<Case> cases;
    cases.push_back({"minimum on the search edge", moving_dots(200, 30, 3), 0, 30, 8, 1});
    cases.push_back({"flat rows", std::move(flat), 0, 30, 8, 1});
    cases.push_back({"only four pairs", moving_dots(200, 30, 2), 0, 12, 8, 1});
    cases.push_back({"rows not yet drawn", moving_dots(200, 10, 2), 0, 30, 8, 1});
    cases.push_back({"row narrower than the search", moving_dots(48, 30, 2), 0, 30, 8, 1});
    cases.push_back({"zero step", moving_dots(200, 30, 2), 0, 30, 8, 0});
    cases.push_back(
        {"content in one quarter of the row only", moving_dots(200, 30, 2, 1), 0, 30, 8, 1});
    for (const Case& c : cases) {
        EXPECT_FALSE(estimate_slant(c.raster, c.first, c.end, c.gap, c.step).has_value()) << c.what;
    }
}

TEST(EstimateSlant, ScatteredPairsAreRejectedButOddPairsAreOutvoted) {
    // Dots that run right and then back: pairs measure +16 three times and -16 three times,
    // a spread far beyond one pixel.
    Raster r = Raster::create(400, 100, 100);
    const std::uint64_t dot[] = {20, 36, 52, 68, 52, 36, 20};
    for (std::uint64_t i = 0; i < 49; ++i) {
        r.append_row();
        if (i % 8 == 0) {
            for (std::uint64_t q = 0; q < 4; ++q) {
                r.row(i)[q * 100 + dot[i / 8]] = 255;
            }
        }
    }
    EXPECT_FALSE(estimate_slant(r, 0, 49, 8, 8).has_value());

    // A row whose dots jump away spoils the two pairs it belongs to; the other five still
    // give the drift.
    Raster o = moving_dots(200, 60, 1);
    for (std::uint64_t q = 0; q < 4; ++q) {
        o.row(24)[q * 50 + 10 + 24] = 0;
        o.row(24)[(q * 50 + 10 + 24 + 25) % 200] = 255;
    }
    const auto x = estimate_slant(o, 0, 60, 8, 8);
    ASSERT_TRUE(x.has_value());
    EXPECT_DOUBLE_EQ(*x, 1.0);
}

// Two rows, the second holding the first's texture moved by different amounts in different
// parts of the row, repeated so that every pair sees the same. Clock drift moves the whole
// row; leaning content moves a part of it, so an estimate needs three quarters of the width.
TEST(EstimateSlant, TheDriftMustHoldAcrossThreeQuartersOfTheRow) {
    constexpr std::uint64_t W = 1810;
    std::vector<std::uint8_t> texture(W);
    std::uint32_t seed = 99;
    for (auto& px : texture) {
        seed = seed * 1664525U + 1013904223U;
        px = static_cast<std::uint8_t>(seed >> 24);
    }
    // Columns below `split` hold the content moved right by 2, the rest moved left by 6.
    const auto pairs = [&](std::uint64_t split) {
        Raster r = Raster::create(W, 100, 100);
        for (int pair = 0; pair < 5; ++pair) {
            r.append_row();
            std::copy(texture.begin(), texture.end(), r.row(r.rows - 1).begin());
            r.append_row();
            auto moved = r.row(r.rows - 1);
            for (std::uint64_t x = 0; x < W; ++x) {
                moved[x] = x < split ? texture[(x + W - 2) % W] : texture[(x + 6) % W];
            }
        }
        return r;
    };
    const auto three_bands = estimate_slant(pairs(1357), 0, 10, 1, 2);
    ASSERT_TRUE(three_bands.has_value());
    EXPECT_NEAR(*three_bands, 2.0, 0.1);
    EXPECT_FALSE(estimate_slant(pairs(905), 0, 10, 1, 2).has_value());
}

}  // namespace
}  // namespace wefax
