#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>
#include <vector>

#include "wefax/raster.hpp"

namespace wefax {

namespace {

constexpr int MAX_SHIFT = 24;
constexpr std::size_t SHIFTS = 2 * MAX_SHIFT + 1;
constexpr unsigned MIN_CONTRAST = 8;

// Chart content that leans (isobars, coastlines, fronts) moves one part of a row and not the
// rest, while clock drift moves the whole row alike; so the drift is measured in column bands
// as well and only accepted when most of the width confirms it.
constexpr std::size_t BANDS = 4;
constexpr std::size_t MIN_AGREEING_BANDS = 3;
constexpr std::size_t MIN_MEASUREMENTS = 5;
constexpr double MAX_SCATTER = 1.0;      // pixels per pair, median absolute deviation
constexpr double MAX_BAND_OFFSET = 1.0;  // pixels per pair, band median against the row's

using Sums = std::array<std::uint64_t, SHIFTS>;

// Sum of |b[i] - a[i]| over a contiguous stretch; byte inputs and integer sums let the
// compiler vectorise it.
std::uint64_t sad_run(const std::uint8_t* b, const std::uint8_t* a, std::size_t n) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sum += static_cast<std::uint32_t>(std::abs(int{b[i]} - int{a[i]}));
    }
    return sum;
}

// The part of SAD(s) = sum of |b[x] - a[(x - s) mod w]| over columns [lo, hi), split at the
// wrap-around point instead of a modulo per pixel: columns below `split` read a_lo[x], the
// others a[x - split].
std::uint64_t sad_span(const std::uint8_t* b, const std::uint8_t* a, const std::uint8_t* a_lo,
                       std::size_t split, std::size_t lo, std::size_t hi) {
    std::uint64_t sum = 0;
    if (lo < split) {
        const std::size_t end = std::min(hi, split);
        sum += sad_run(b + lo, a_lo + lo, end - lo);
    }
    if (hi > split) {
        const std::size_t begin = std::max(lo, split);
        sum += sad_run(b + begin, a + (begin - split), hi - begin);
    }
    return sum;
}

// Band j holds the columns floor(j w / 4) <= x < floor((j + 1) w / 4).
std::size_t band_start(std::size_t j, std::size_t w) { return j * w / BANDS; }

double median_sorted(const std::vector<double>& sorted) {
    const std::size_t n = sorted.size();
    if (n % 2 == 1) {
        return sorted[n / 2];
    }
    return (sorted[n / 2 - 1] + sorted[n / 2]) * 0.5;
}

// The median and the median absolute deviation of a list; sorts and overwrites it.
std::pair<double, double> median_and_scatter(std::vector<double>& values) {
    std::sort(values.begin(), values.end());
    const double m = median_sorted(values);
    for (double& v : values) {
        v = std::abs(v - m);
    }
    std::sort(values.begin(), values.end());
    return {m, median_sorted(values)};
}

// The drift in pixels that one set of 49 sums gives, or none when its minimum lies on the
// search edge or does not stand out from the median sum.
std::optional<double> best_shift(const Sums& sums) {
    std::array<double, SHIFTS> sad{};
    for (std::size_t i = 0; i < SHIFTS; ++i) {
        sad[i] = static_cast<double>(sums[i]);
    }
    std::size_t best = 0;
    for (std::size_t i = 1; i < SHIFTS; ++i) {
        if (sad[i] < sad[best]) {
            best = i;
        }
    }
    if (best == 0 || best == SHIFTS - 1) {
        return std::nullopt;
    }
    std::array<double, SHIFTS> ordered = sad;
    std::nth_element(ordered.begin(), ordered.begin() + MAX_SHIFT, ordered.end());
    if (sad[best] > 0.9 * ordered[MAX_SHIFT]) {
        return std::nullopt;
    }
    const double before = sad[best - 1];
    const double after = sad[best + 1];
    const double d = before - 2.0 * sad[best] + after;
    double frac = 0.0;
    if (d > 0.0) {
        frac = std::clamp((before - after) * 0.5 / d, -1.0, 1.0);
    }
    return static_cast<double>(static_cast<int>(best) - MAX_SHIFT) + frac;
}

struct Measurements {
    std::vector<double> row;
    std::array<std::vector<double>, BANDS> band;
};

// Measures one row pair as a whole and band by band; a pair whose row a is flat adds nothing.
void measure_pair(const Raster& raster, std::uint64_t a, std::uint64_t b, Measurements& out) {
    const auto row_a = raster.row(a);
    const auto row_b = raster.row(b);
    const auto [lo, hi] = std::minmax_element(row_a.begin(), row_a.end());
    if (static_cast<unsigned>(*hi - *lo) < MIN_CONTRAST) {
        return;
    }
    const std::size_t w = row_a.size();
    std::array<Sums, BANDS> band{};
    Sums whole{};
    for (int s = -MAX_SHIFT; s <= MAX_SHIFT; ++s) {
        const auto k = static_cast<std::size_t>(s >= 0 ? s : -s);
        const std::size_t split = s >= 0 ? k : w - k;
        const std::uint8_t* a_lo = s >= 0 ? row_a.data() + (w - k) : row_a.data() + k;
        const auto i = static_cast<std::size_t>(s + MAX_SHIFT);
        // The whole row's sum is the bands' sums added up: one pass gives both.
        for (std::size_t j = 0; j < BANDS; ++j) {
            band[j][i] = sad_span(row_b.data(), row_a.data(), a_lo, split, band_start(j, w),
                                  band_start(j + 1, w));
            whole[i] += band[j][i];
        }
    }
    if (const auto m = best_shift(whole)) {
        out.row.push_back(*m);
    }
    for (std::size_t j = 0; j < BANDS; ++j) {
        const auto first = row_a.begin() + static_cast<std::ptrdiff_t>(band_start(j, w));
        const auto last = row_a.begin() + static_cast<std::ptrdiff_t>(band_start(j + 1, w));
        const auto [band_lo, band_hi] = std::minmax_element(first, last);
        if (static_cast<unsigned>(*band_hi - *band_lo) < MIN_CONTRAST) {
            continue;
        }
        if (const auto m = best_shift(band[j])) {
            out.band[j].push_back(*m);
        }
    }
}

// A band agrees when it has enough measurements of its own, they hold together, and their
// median lies near the whole row's.
bool band_agrees(std::vector<double>& values, double row_median) {
    if (values.size() < MIN_MEASUREMENTS) {
        return false;
    }
    const auto [m, scatter] = median_and_scatter(values);
    return scatter <= MAX_SCATTER && std::abs(m - row_median) <= MAX_BAND_OFFSET;
}

}  // namespace

std::optional<SlantMeasurement> measure_slant(const Raster& raster, std::uint64_t first,
                                              std::uint64_t end, std::uint64_t gap,
                                              std::uint64_t step) {
    // A zero gap measures nothing and a zero step would never advance.
    if (gap == 0 || step == 0 || raster.width < SHIFTS) {
        return std::nullopt;
    }
    Measurements measured;
    for (std::uint64_t a = first; a < end && end - a > gap; a += step) {
        const std::uint64_t b = a + gap;
        if (b < raster.rows) {
            measure_pair(raster, a, b, measured);
        }
        if (step > end - a) {
            break;
        }
    }
    if (measured.row.size() < MIN_MEASUREMENTS) {
        return std::nullopt;
    }
    const auto [m, scatter] = median_and_scatter(measured.row);
    if (scatter > MAX_SCATTER) {
        return std::nullopt;
    }
    const auto agreeing =
        std::count_if(measured.band.begin(), measured.band.end(),
                      [m](std::vector<double>& values) { return band_agrees(values, m); });
    return SlantMeasurement{
        .slant = m / static_cast<double>(gap),
        .bands_agree = static_cast<std::size_t>(agreeing) >= MIN_AGREEING_BANDS,
    };
}

std::optional<double> estimate_slant(const Raster& raster, std::uint64_t first, std::uint64_t end,
                                     std::uint64_t gap, std::uint64_t step) {
    const auto measured = measure_slant(raster, first, end, gap, step);
    if (!measured || !measured->bands_agree) {
        return std::nullopt;
    }
    return measured->slant;
}

}  // namespace wefax
