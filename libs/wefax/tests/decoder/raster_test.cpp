#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "wefax/raster.hpp"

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
    EXPECT_TRUE(std::all_of(r.pixels.begin(), r.pixels.end(), [](std::uint8_t p) { return p == 0; }));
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

// One white pixel per row on black, moving `per_row` columns right from row to row.
Raster moving_dot(std::uint64_t width, std::uint64_t rows, std::uint64_t per_row) {
    Raster r = Raster::create(width, 1000, 100);
    for (std::uint64_t i = 0; i < rows; ++i) {
        r.append_row();
        r.row(i)[(10 + per_row * i) % width] = 255;
    }
    return r;
}

TEST(EstimateSlant, MeasuresTheDriftOfAMovingDot) {
    const Raster r = moving_dot(200, 16, 2);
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
    cases.push_back({"minimum on the search edge", moving_dot(200, 30, 3), 0, 30, 8, 1});
    cases.push_back({"flat rows", std::move(flat), 0, 30, 8, 1});
    cases.push_back({"only four pairs", moving_dot(200, 30, 2), 0, 12, 8, 1});
    cases.push_back({"rows not yet drawn", moving_dot(200, 10, 2), 0, 30, 8, 1});
    cases.push_back({"row narrower than the search", moving_dot(48, 30, 2), 0, 30, 8, 1});
    cases.push_back({"zero step", moving_dot(200, 30, 2), 0, 30, 8, 0});
    for (const Case& c : cases) {
        EXPECT_FALSE(estimate_slant(c.raster, c.first, c.end, c.gap, c.step).has_value()) << c.what;
    }
}

TEST(EstimateSlant, ScatteredPairsAreRejectedButOddPairsAreOutvoted) {
    // A dot that runs right and then back: pairs measure +16 three times and -16 three
    // times, a spread far beyond one pixel.
    Raster r = Raster::create(400, 100, 100);
    const std::uint64_t dot[] = {100, 116, 132, 148, 132, 116, 100};
    for (std::uint64_t i = 0; i < 49; ++i) {
        r.append_row();
        if (i % 8 == 0) {
            r.row(i)[dot[i / 8]] = 255;
        }
    }
    EXPECT_FALSE(estimate_slant(r, 0, 49, 8, 8).has_value());

    // A row whose dot jumps away spoils the two pairs it belongs to; the other five still
    // give the drift.
    Raster o = moving_dot(200, 60, 1);
    o.row(24)[(10 + 24) % 200] = 0;
    o.row(24)[150] = 255;
    const auto x = estimate_slant(o, 0, 60, 8, 8);
    ASSERT_TRUE(x.has_value());
    EXPECT_DOUBLE_EQ(*x, 1.0);
}

}  // namespace
}  // namespace wefax
