#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "wefax/raster.hpp"

namespace wefax {

namespace {

constexpr int MAX_SHIFT = 24;
constexpr std::size_t SHIFTS = 2 * MAX_SHIFT + 1;
constexpr unsigned MIN_CONTRAST = 8;

// Sum of |b[i] - a[i]| over a contiguous stretch; byte inputs and integer sums let the
// compiler vectorise it.
std::uint64_t sad_run(const std::uint8_t* b, const std::uint8_t* a, std::size_t n) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sum += static_cast<std::uint32_t>(std::abs(int{b[i]} - int{a[i]}));
    }
    return sum;
}

// SAD(s) = sum over x of |b[x] - a[(x - s) mod w]|, split at the wrap-around point.
std::uint64_t sad_at(const std::uint8_t* b, const std::uint8_t* a, std::size_t w, int s) {
    if (s >= 0) {
        const auto k = static_cast<std::size_t>(s);
        return sad_run(b, a + (w - k), k) + sad_run(b + k, a, w - k);
    }
    const auto k = static_cast<std::size_t>(-s);
    return sad_run(b, a + k, w - k) + sad_run(b + (w - k), a, k);
}

double median_sorted(const std::vector<double>& sorted) {
    const std::size_t n = sorted.size();
    if (n % 2 == 1) {
        return sorted[n / 2];
    }
    return (sorted[n / 2 - 1] + sorted[n / 2]) * 0.5;
}

// One row pair's drift in pixels, or none when the pair cannot be trusted.
std::optional<double> measure_pair(const Raster& raster, std::uint64_t a, std::uint64_t b) {
    const auto row_a = raster.row(a);
    const auto row_b = raster.row(b);
    const auto [lo, hi] = std::minmax_element(row_a.begin(), row_a.end());
    if (static_cast<unsigned>(*hi - *lo) < MIN_CONTRAST) {
        return std::nullopt;
    }
    const std::size_t w = row_a.size();
    std::array<double, SHIFTS> sad{};
    for (int s = -MAX_SHIFT; s <= MAX_SHIFT; ++s) {
        sad[static_cast<std::size_t>(s + MAX_SHIFT)] =
            static_cast<double>(sad_at(row_b.data(), row_a.data(), w, s));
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

}  // namespace

std::optional<double> estimate_slant(const Raster& raster, std::uint64_t first, std::uint64_t end,
                                     std::uint64_t gap, std::uint64_t step) {
    // A zero gap measures nothing and a zero step would never advance.
    if (gap == 0 || step == 0 || raster.width < SHIFTS) {
        return std::nullopt;
    }
    std::vector<double> measurements;
    for (std::uint64_t a = first; a < end && end - a > gap; a += step) {
        const std::uint64_t b = a + gap;
        if (b < raster.rows) {
            if (const auto m = measure_pair(raster, a, b)) {
                measurements.push_back(*m);
            }
        }
        if (step > end - a) {
            break;
        }
    }
    if (measurements.size() < 5) {
        return std::nullopt;
    }
    std::sort(measurements.begin(), measurements.end());
    const double m = median_sorted(measurements);
    for (double& v : measurements) {
        v = std::abs(v - m);
    }
    std::sort(measurements.begin(), measurements.end());
    if (median_sorted(measurements) > 1.0) {
        return std::nullopt;
    }
    return m / static_cast<double>(gap);
}

}  // namespace wefax
