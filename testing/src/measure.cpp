/*
 * Compares a decoded grey image with the image it came from. prepare copies the rows both share
 * into integer buffers at the decoded width, area-resampling the truth when the widths differ.
 * search finds the circular horizontal shift that maximises the cross product, scanning coarsely
 * first on wide images, and pearson scores the match at that shift. compare_charts, best_shift and
 * drift are built on these helpers; area_averaged_strip and largest_difference stand apart and
 * work on whole images.
 */
#include "testsig/measure.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace testsig {

namespace {

// The rows to compare, at one width: decoded rows from decoded_first_row on, and the
// truth resampled to the decoded width when the widths differ.
struct Pair {
    // rows stays 0 when there is nothing to compare, and every caller checks for that before
    // searching.
    std::size_t width = 0;
    std::size_t rows = 0;
    // Each decoded row is stored twice over, so that a circular shift is a plain offset. Integers
    // keep the sums exact and let the products vectorise.
    std::vector<std::int32_t> decoded;
    std::vector<std::int32_t> truth;
};

// begin and end count truth rows, and decoded row first_row + begin pairs with truth row begin;
// end is clamped to the rows both images share, so passing the largest size_t means all of them.
Pair prepare(GreyView decoded, GreyView truth, std::size_t first_row, std::size_t begin,
             std::size_t end) {
    Pair p;
    p.width = decoded.width;
    if (p.width == 0 || truth.width == 0 || decoded.rows() <= first_row) return p;
    // For example, 100 decoded rows with first_row 10 and 80 truth rows give min(90, 80) = 80
    // common rows.
    const std::size_t common = std::min(decoded.rows() - first_row, truth.rows());
    end = std::min(end, common);
    if (begin >= end) return p;
    p.rows = end - begin;
    const std::size_t w = p.width;
    // Each decoded row takes 2·w slots, so decoded[x + shift] stays inside its row for any shift
    // below w.
    p.decoded.resize(p.rows * 2 * w);
    p.truth.resize(p.rows * w);

    // Truth pixel j covers [j/Wt, (j+1)/Wt) of the line; take the area-weighted mean over each
    // decoded pixel's share of the line.
    const double wt = static_cast<double>(truth.width);
    const double wd = static_cast<double>(w);
    for (std::size_t i = 0; i < p.rows; ++i) {
        const auto d = decoded.row(first_row + begin + i);
        const auto t = truth.row(begin + i);
        std::int32_t* dr = &p.decoded[i * 2 * w];
        std::int32_t* tr = &p.truth[i * w];
        for (std::size_t x = 0; x < w; ++x) {
            dr[x] = dr[x + w] = d[x];
        }
        if (truth.width == w) {
            for (std::size_t x = 0; x < w; ++x) tr[x] = t[x];
            continue;
        }
        // For example, with a truth width of 3 and a decoded width of 2, decoded pixel 0 spans a =
        // 0 to b = 1.5: truth pixel 0 weighs 1 and truth pixel 1 weighs 0.5, and the sum is
        // divided by 1.5.
        for (std::size_t x = 0; x < w; ++x) {
            const double a = static_cast<double>(x) / wd * wt;
            const double b = static_cast<double>(x + 1) / wd * wt;
            double sum = 0.0;
            // The loop starts at the truth pixel holding a and stops at b or at the end of the
            // truth line.
            for (auto j = static_cast<std::size_t>(a);
                 j < truth.width && static_cast<double>(j) < b; ++j) {
                const double lo = std::max(a, static_cast<double>(j));
                const double hi = std::min(b, static_cast<double>(j + 1));
                sum += (hi - lo) * t[j];
            }
            tr[x] = static_cast<std::int32_t>(std::lround(sum / (b - a)));
        }
    }
    return p;
}

// Σ decoded(x + s)·truth(x) over every row_step-th row.
double cross(const Pair& p, std::size_t shift, std::size_t row_step) {
    const std::size_t w = p.width;
    double total = 0.0;
    for (std::size_t i = 0; i < p.rows; i += row_step) {
        const std::int32_t* d = &p.decoded[i * 2 * w + shift];
        const std::int32_t* t = &p.truth[i * w];
        std::int32_t sum = 0;  // at most 255² · 1810 per row of a chart
        for (std::size_t x = 0; x < w; ++x) sum += d[x] * t[x];
        total += sum;
    }
    return total;
}

// The best whole shift in [0, W), scanning every shift of every row: W² per row.
std::size_t full_search(const Pair& p) {
    std::size_t best = 0;
    double best_score = -1.0;
    // The strict comparison keeps the smallest shift when scores tie.
    for (std::size_t s = 0; s < p.width; ++s) {
        const double c = cross(p, s, 1);
        if (c > best_score) {
            best_score = c;
            best = s;
        }
    }
    return best;
}

// The same, far cheaper on wide charts: a scan of all shifts over rows averaged in groups of
// GROUP pixels (and at most 128 rows), then a pixel-by-pixel search over every row around the
// three best coarse shifts.
std::size_t search(const Pair& p) {
    constexpr std::size_t GROUP = 4;
    const std::size_t w = p.width;
    // Below 128 pixels the full scan is cheap, and coarse bins would be too few to be useful.
    if (w < 32 * GROUP) return full_search(p);
    // For example, w = 1810 gives cw = 452 and bin ≈ 4.0044; the rounded start boundaries tile [0,
    // w) exactly with bins of 4 or 5 pixels.
    const std::size_t cw = w / GROUP;
    const double bin = static_cast<double>(w) / static_cast<double>(cw);
    // For example, 1000 rows give step 7, so about 143 coarse rows are scanned.
    const std::size_t step = std::max<std::size_t>(1, p.rows / 128);
    std::vector<std::size_t> start(cw + 1);
    for (std::size_t j = 0; j <= cw; ++j)
        start[j] = static_cast<std::size_t>(std::lround(static_cast<double>(j) * bin));

    std::vector<std::int64_t> cd;
    std::vector<std::int64_t> ct;
    for (std::size_t i = 0; i < p.rows; i += step) {
        const std::int32_t* d = &p.decoded[i * 2 * w];
        const std::int32_t* t = &p.truth[i * w];
        const std::size_t base = cd.size();
        // The coarse decoded rows are doubled like Pair::decoded, so coarse shift k is a plain
        // offset.
        cd.resize(base + 2 * cw);
        for (std::size_t j = 0; j < cw; ++j) {
            std::int64_t a = 0;
            std::int64_t b = 0;
            for (std::size_t x = start[j]; x < start[j + 1]; ++x) {
                a += d[x];
                b += t[x];
            }
            cd[base + j] = cd[base + j + cw] = a;
            ct.push_back(b);
        }
    }
    const std::size_t coarse_rows = ct.size() / cw;
    std::vector<std::pair<std::int64_t, std::size_t>> scores(cw);
    for (std::size_t k = 0; k < cw; ++k) {
        std::int64_t total = 0;
        for (std::size_t i = 0; i < coarse_rows; ++i) {
            const std::int64_t* d = &cd[i * 2 * cw + k];
            const std::int64_t* t = &ct[i * cw];
            for (std::size_t j = 0; j < cw; ++j) total += d[j] * t[j];
        }
        scores[k] = {total, k};
    }
    constexpr std::size_t KEEP = 3;
    // Orders by score, highest first, with ties going to the smaller shift so the result does not
    // depend on the sort. KEEP needs cw ≥ 3, which holds because cw ≥ 32 here.
    std::partial_sort(scores.begin(), scores.begin() + KEEP, scores.end(), [](auto a, auto b) {
        return a.first > b.first || (a.first == b.first && a.second < b.second);
    });

    std::size_t best = 0;
    double best_score = -1.0;
    // Each candidate is refined over ±reach pixels; with bin ≈ 4.0044, reach is 7, which makes 15
    // full-row evaluations per candidate and 45 in all.
    const auto reach = static_cast<long long>(std::ceil(bin)) + 2;
    for (std::size_t c = 0; c < KEEP; ++c) {
        const auto centre = std::llround(static_cast<double>(scores[c].second) * bin);
        for (long long off = -reach; off <= reach; ++off) {
            const auto wl = static_cast<long long>(w);
            // Wraps the candidate into [0, w); for example, centre 0 with off −3 at w = 1810 gives
            // 1807.
            const auto s = static_cast<std::size_t>(((centre + off) % wl + wl) % wl);
            const double v = cross(p, s, 1);
            // Ties go to the smaller shift, as they do in full_search.
            if (v > best_score || (v == best_score && s < best)) {
                best_score = v;
                best = s;
            }
        }
    }
    return best;
}

// Pearson correlation over every pixel at the given shift. It returns 0 when either side is
// constant, and also when a variance is NaN, because the test is negated.
double pearson(const Pair& p, std::size_t shift) {
    const std::size_t w = p.width;
    double sd = 0.0, st = 0.0, sdd = 0.0, stt = 0.0, sdt = 0.0;
    for (std::size_t i = 0; i < p.rows; ++i) {
        const std::int32_t* d = &p.decoded[i * 2 * w + shift];
        const std::int32_t* t = &p.truth[i * w];
        for (std::size_t x = 0; x < w; ++x) {
            const double a = d[x];
            const double b = t[x];
            sd += a;
            st += b;
            sdd += a * a;
            stt += b * b;
            sdt += a * b;
        }
    }
    // vd and vt are n² times the variances, and the factors of n cancel in the ratio.
    const double n = static_cast<double>(p.rows * w);
    const double vd = n * sdd - sd * sd;
    const double vt = n * stt - st * st;
    if (!(vd > 0.0) || !(vt > 0.0)) return 0.0;
    return (n * sdt - sd * st) / std::sqrt(vd * vt);
}

// Shifts past half the width are reported as negative. At w = 1810, s = 1800 gives −10, while s =
// 905 stays 905.
int signed_shift(std::size_t s, std::size_t w) {
    const auto v = static_cast<long long>(s);
    const auto half = static_cast<long long>(w) / 2;
    return static_cast<int>(v > half ? v - static_cast<long long>(w) : v);
}

// Brings v into (−w/2, w/2].
double wrap(double v, std::size_t w) {
    const double width = static_cast<double>(w);
    while (v > width / 2.0) v -= width;
    while (v <= -width / 2.0) v += width;
    return v;
}

}  // namespace

// An empty overlap returns a value-initialised ChartMatch.
ChartMatch compare_charts(GreyView decoded, GreyView truth, std::size_t decoded_first_row) {
    const Pair p = prepare(decoded, truth, decoded_first_row, 0, static_cast<std::size_t>(-1));
    if (p.rows == 0) return {};
    const std::size_t s = search(p);
    return {pearson(p, s), signed_shift(s, p.width), p.rows};
}

double best_shift(GreyView decoded, GreyView truth, std::size_t decoded_first_row,
                  std::size_t truth_begin, std::size_t truth_end) {
    const Pair p = prepare(decoded, truth, decoded_first_row, truth_begin, truth_end);
    if (p.rows == 0) return 0.0;
    const std::size_t w = p.width;
    const std::size_t s = search(p);
    // A parabola through the neighbouring scores places the peak between whole pixels.
    const double c0 = cross(p, (s + w - 1) % w, 1);
    const double c1 = cross(p, s, 1);
    const double c2 = cross(p, (s + 1) % w, 1);
    const double denom = c0 - 2.0 * c1 + c2;
    // A negative denominator means c1 is a peak, and the vertex of the parabola lies at 0.5·(c0 −
    // c2)/denom. For example, c0 = 90, c1 = 100 and c2 = 96 give denom = −14 and frac ≈ 0.21. A
    // flat or convex fit leaves frac at 0.
    double frac = denom < 0.0 ? 0.5 * (c0 - c2) / denom : 0.0;
    frac = std::clamp(frac, -0.5, 0.5);
    return wrap(static_cast<double>(s) + frac, w);
}

// The change in best shift between the first n and the last n common rows, wrapped to within half
// a width. When rows covers the whole overlap, both windows are the same and the result is 0.
double drift(GreyView decoded, GreyView truth, std::size_t decoded_first_row, std::size_t rows) {
    if (decoded.rows() <= decoded_first_row || decoded.width == 0) return 0.0;
    const std::size_t common = std::min(decoded.rows() - decoded_first_row, truth.rows());
    const std::size_t n = std::min(rows, common);
    const double first = best_shift(decoded, truth, decoded_first_row, 0, n);
    const double last = best_shift(decoded, truth, decoded_first_row, common - n, common);
    return wrap(last - first, decoded.width);
}

// Each chart row becomes one column of the panel, scaled so that a full row fills panel_height,
// with pixel 0 at the bottom. For example, width 1810 and panel_height 181 give scale 0.1, so 1000
// rows make 100 columns, each output pixel averaging 10 × 10 chart pixels.
GreyImage area_averaged_strip(GreyView chart, std::size_t panel_width, std::size_t panel_height) {
    const std::size_t width = chart.width;
    const std::size_t count = chart.rows();
    if (width == 0 || count == 0 || panel_height == 0) return {};
    const double scale = static_cast<double>(panel_height) / static_cast<double>(width);
    const auto columns =
        static_cast<std::size_t>(std::ceil(static_cast<double>(count) * scale - 1e-9));
    // When the columns exceed panel_width, only the last panel_width columns, from the latest
    // rows, are kept.
    const std::size_t first = columns > panel_width ? columns - panel_width : 0;
    GreyImage image(columns - first, panel_height, 0);
    for (std::size_t k = first; k < columns; ++k) {
        const double x0 = static_cast<double>(k) / scale;
        // The last column is clipped at the row count, so it averages only rows that exist.
        const double x1 = std::min(static_cast<double>(k + 1) / scale, static_cast<double>(count));
        for (std::size_t row = 0; row < panel_height; ++row) {
            const std::size_t r = panel_height - 1 - row;  // from the bottom
            const double p0 = static_cast<double>(r) / scale;
            const double p1 = static_cast<double>(r + 1) / scale;
            double sum = 0.0;
            double area = 0.0;
            for (auto i = static_cast<std::size_t>(x0); static_cast<double>(i) < x1; ++i) {
                const double wx = std::min(x1, static_cast<double>(i) + 1.0) -
                                  std::max(x0, static_cast<double>(i));
                const auto line = chart.row(i);
                for (auto p = static_cast<std::size_t>(p0);
                     static_cast<double>(p) < p1 && p < width; ++p) {
                    const double wy = std::min(p1, static_cast<double>(p) + 1.0) -
                                      std::max(p0, static_cast<double>(p));
                    sum += wx * wy * line[p];
                    area += wx * wy;
                }
            }
            // Dividing by the area actually covered keeps a partial last column from being
            // darkened.
            image.at(k - first, row) = static_cast<std::uint8_t>(std::lround(sum / area));
        }
    }
    return image;
}

// 256 marks a mismatch in shape, which is beyond any difference two 8-bit pixels can have.
int largest_difference(const GreyImage& a, const GreyImage& b) {
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) {
        return 256;
    }
    int largest = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        largest = std::max(largest, std::abs(int{a.pixels[i]} - int{b.pixels[i]}));
    }
    return largest;
}

}  // namespace testsig
