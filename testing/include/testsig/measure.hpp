#pragma once

// How well a decoded chart matches what was sent.
//
// Rows: decoded row decoded_first_row + i is compared with truth row i, for the rows both have.
// Width: when the widths differ, the truth is resampled to the decoded width the way the
// transmitter spreads a row over a line (pixel x at x/W).
// Shift: a shift s means the decoded content lies s pixels to the right of the truth
// (decoded x + s ≈ truth x, circularly); shifts are reported in (−W/2, W/2].

#include <cstddef>

#include "testsig/image.hpp"

namespace testsig {

struct ChartMatch {
    double correlation = 0.0;  // Pearson correlation of the pixels after the best shift
    int shift = 0;             // the best circular shift
    std::size_t rows = 0;      // rows compared
};

// The Pearson correlation of the common rows after the best circular horizontal shift.
// 0 when nothing is compared or either side has no variance.
ChartMatch compare_charts(GreyView decoded, GreyView truth, std::size_t decoded_first_row = 0);

// The best circular shift of truth rows [truth_begin, truth_end) (clipped to the common rows),
// refined below a pixel by a parabola through the correlations around the best whole shift.
double best_shift(GreyView decoded, GreyView truth, std::size_t decoded_first_row,
                  std::size_t truth_begin, std::size_t truth_end);

// Drift across the chart: the best shift of the last `rows` common rows minus that of the
// first `rows`, in pixels, unwrapped into (−W/2, W/2].
double drift(GreyView decoded, GreyView truth, std::size_t decoded_first_row,
             std::size_t rows = 50);

// The chart as a strip panel `panel_height` pixels high shows it, worked out in doubles: each
// chart row a column panel_height / width pixels wide, its pixel 0 at the bottom, the rows from
// the left and the last `panel_width` columns kept once they overflow; each panel pixel the mean
// of what covers it (the last column of what covers its part). Row after row from the top.
GreyImage area_averaged_strip(GreyView chart, std::size_t panel_width, std::size_t panel_height);

// The largest difference in grey levels between two images; 256 when their sizes differ.
int largest_difference(const GreyImage& a, const GreyImage& b);

}  // namespace testsig
