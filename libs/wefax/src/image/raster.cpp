/*
 * Holds an image of 8-bit pixels as one contiguous buffer, width bytes per row, plus a fractional
 * horizontal offset for each row. create reserves a first block of rows. append_row grows the
 * storage in steps of growth rows until height_limit and then one row at a time. shift_row adds
 * fractional shifts to a row's offset and turns the change in its rounded offset into a circular
 * rotation of that row's pixels.
 */
#include "wefax/raster.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "numeric.hpp"

namespace wefax {

using detail::round_half_up;
using detail::saturating_i64;

Raster Raster::create(std::uint64_t width, std::uint64_t height_limit, std::uint64_t growth) {
    Raster raster;
    raster.width = width;
    // Both limits are at least 1, so the first reservation and every later growth step cover at
    // least one row.
    raster.height_limit = std::max<std::uint64_t>(height_limit, 1);
    raster.growth = std::max<std::uint64_t>(growth, 1);
    const std::uint64_t first = std::min(raster.height_limit, raster.growth);
    raster.pixels.reserve(first * width);
    raster.row_offsets.reserve(first);
    return raster;
}

void Raster::append_row() {
    if (row_offsets.size() == row_offsets.capacity() || pixels.capacity() - pixels.size() < width) {
        // Below the limit this reserves up to the limit but never more than growth rows; at or
        // past it, one row at a time.
        const std::uint64_t extra = rows < height_limit ? std::min(height_limit - rows, growth) : 1;
        pixels.reserve(pixels.size() + extra * width);
        row_offsets.reserve(row_offsets.size() + extra);
    }
    pixels.resize(pixels.size() + width, 0);
    row_offsets.push_back(0.0);
    ++rows;
}

void Raster::shift_row(std::uint64_t row, double shift) {
    if (row >= row_offsets.size()) {
        return;
    }
    const double old_offset = row_offsets[row];
    const double new_offset = old_offset + shift;
    row_offsets[row] = new_offset;
    if (width == 0) {
        return;
    }
    // Pixels move only when the rounded offset changes: an offset of 0.4 plus 0.3 gives 0.7, which
    // rounds to 1 against 0, so s is 1.
    const std::int64_t s = saturating_i64(round_half_up(new_offset) - round_half_up(old_offset));
    const auto w = static_cast<std::int64_t>(width);
    // The remainder is brought into [0, w): with w = 10, s = -1 gives 9, and rotating left by 9
    // equals rotating right by 1.
    std::int64_t left = s % w;
    if (left < 0) {
        left += w;
    }
    if (left == 0) {
        return;
    }
    const auto begin = pixels.begin() + static_cast<std::ptrdiff_t>(row * width);
    std::rotate(begin, begin + left, begin + w);
}

void Raster::shift_all_rows(std::int64_t shift) {
    if (shift == 0) {
        return;
    }
    for (std::uint64_t i = 0; i < rows; ++i) {
        shift_row(i, static_cast<double>(shift));
    }
}

// index must be below rows; the span is not bounds-checked.
std::span<const std::uint8_t> Raster::row(std::uint64_t index) const {
    return {pixels.data() + index * width, width};
}

std::span<std::uint8_t> Raster::row(std::uint64_t index) {
    return {pixels.data() + index * width, width};
}

}  // namespace wefax
