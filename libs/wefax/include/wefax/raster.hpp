#pragma once

// The chart being received: rows of 8-bit grey pixels (0 black, 255 white), one row per
// transmitted line, each remembering the horizontal shift that corrections gave it.
//
// Shift convention: a positive shift moves a row's content toward pixel 0 (left), wrapping
// around the row. A positive slant means the content of later rows lies further right.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace wefax {

struct Raster {
    std::vector<std::uint8_t> pixels;  // row after row, `width` bytes each
    std::vector<double> row_offsets;   // accumulated shift per row, positive = moved left
    std::uint64_t width = 0;           // pixels per row
    std::uint64_t rows = 0;            // rows appended so far
    std::uint64_t height_limit = 1;    // most rows the raster may hold
    std::uint64_t growth = 1;          // rows of storage reserved at a time
    // Set when imaging started from a phasing fit over enough block pulses, lying close
    // enough to their line, that its line length is already measured; slant tracking then
    // leaves the line clock alone, since leaning chart content would only mislead it.
    bool clock_measured = false;

    // Reserves storage for min(height_limit, growth) rows. height_limit and growth are
    // raised to at least 1.
    static Raster create(std::uint64_t width, std::uint64_t height_limit, std::uint64_t growth);

    // Appends one black row with offset 0. The caller checks rows < height_limit first;
    // storage grows by min(height_limit - rows, growth) rows when full.
    void append_row();

    // Adds `shift` to the row's offset and rotates the row by the change of its rounded
    // offset (round(v) = floor(v + 0.5)). A row index >= rows does nothing.
    void shift_row(std::uint64_t row, double shift);

    // shift_row for every row with the same whole-pixel shift; 0 does nothing.
    void shift_all_rows(std::int64_t pixels);

    // Read and write access to one row's `width` bytes; row must be < rows.
    [[nodiscard]] std::span<const std::uint8_t> row(std::uint64_t index) const;
    [[nodiscard]] std::span<std::uint8_t> row(std::uint64_t index);
};

// The drift of the chart content in pixels per line from the whole row, and whether at least
// three quarters of the row confirm it (each with 5 measurements or more, deviation at most 1
// pixel, median within 1 pixel of the whole row's). None when fewer than 5 pairs give a usable
// measurement or they scatter (median absolute deviation above 1 pixel). Pairs as below.
struct SlantMeasurement {
    double slant = 0.0;  // pixels per line
    bool bands_agree = false;
};
[[nodiscard]] std::optional<SlantMeasurement> measure_slant(const Raster& raster,
                                                            std::uint64_t first, std::uint64_t end,
                                                            std::uint64_t gap, std::uint64_t step);

// Drift of the chart content in pixels per line, measured from row pairs (a, a + gap) with
// a = first, first + step, ... while a + gap < end. None when fewer than 5 pairs give a
// usable measurement or the measurements scatter (median absolute deviation above 1 pixel).
// Each quarter of the row is measured on its own as well, and the estimate is none unless at
// least three quarters confirm it (5 measurements or more, deviation at most 1 pixel, median
// within 1 pixel of the whole row's): leaning content moves part of a row, clock drift all of it.
// Cost: 49 sums of absolute differences over `width` bytes per pair.
[[nodiscard]] std::optional<double> estimate_slant(const Raster& raster, std::uint64_t first,
                                                   std::uint64_t end, std::uint64_t gap,
                                                   std::uint64_t step);

}  // namespace wefax
