#include "testsig/image.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "rng.hpp"

namespace testsig {

namespace {

void fill(GreyImage& im, long x0, long y0, long x1, long y1, std::uint8_t value) {
    const long w = static_cast<long>(im.width);
    const long h = static_cast<long>(im.height);
    for (long y = std::max(0L, y0); y < std::min(h, y1); ++y) {
        for (long x = std::max(0L, x0); x < std::min(w, x1); ++x) {
            im.at(static_cast<std::size_t>(x), static_cast<std::size_t>(y)) = value;
        }
    }
}

long scaled(double v) { return std::lround(v); }

}  // namespace

GreyImage test_chart(std::size_t width, std::size_t height) {
    GreyImage im(width, height, 255);
    if (width == 0 || height == 0) return im;
    const double w = static_cast<double>(width);
    const double h = static_cast<double>(height);
    const double u = std::max(0.5, w / 1810.0);  // feature size unit: 1 at 1810 pixels wide
    const long W = static_cast<long>(width);
    const long H = static_cast<long>(height);

    // Band 1: a horizontal grey ramp from black to white.
    const long ramp_end = scaled(0.12 * h);
    for (long y = 0; y < ramp_end; ++y) {
        for (long x = 0; x < W; ++x) {
            im.at(static_cast<std::size_t>(x), static_cast<std::size_t>(y)) =
                static_cast<std::uint8_t>(
                    std::lround(255.0 * static_cast<double>(x) / std::max(1.0, w - 1.0)));
        }
    }
    // Band 2: eight grey steps.
    const long steps_end = scaled(0.20 * h);
    for (long i = 0; i < 8; ++i) {
        fill(im, scaled(static_cast<double>(i) * w / 8.0), ramp_end,
             scaled(static_cast<double>(i + 1) * w / 8.0), steps_end,
             static_cast<std::uint8_t>(std::lround(255.0 * static_cast<double>(i) / 7.0)));
    }
    // Band 3: a checkerboard of blocks 32 pixels by 8 rows.
    const long checker_end = scaled(0.28 * h);
    const long bw = std::max(2L, scaled(32.0 * u));
    for (long y = steps_end; y < checker_end; ++y) {
        for (long x = 0; x < W; ++x) {
            const bool dark = ((x / bw) + ((y - steps_end) / 8)) % 2 == 0;
            im.at(static_cast<std::size_t>(x), static_cast<std::size_t>(y)) = dark ? 0 : 255;
        }
    }
    // The field below: a grid of lines, diagonals, blocks and resolution bars on white.
    const long top = checker_end;
    const long line_w = std::max(1L, scaled(6.0 * u));
    for (long i = 1; i < 12; ++i) {
        const long x = scaled(static_cast<double>(i) * w / 12.0);
        fill(im, x, top, x + line_w, H, 0);
    }
    for (long i = 1; i < 10; ++i) {
        const long y = top + scaled(static_cast<double>(i) * static_cast<double>(H - top) / 10.0);
        fill(im, 0, y, W, y + 3, 0);
    }
    const long diag_w = std::max(1L, scaled(8.0 * u));
    for (long y = top; y < H; ++y) {
        const double f = static_cast<double>(y - top) / std::max(1.0, static_cast<double>(H - top));
        const long x1 = scaled(f * w * 0.5);
        const long x2 = scaled(w - f * w * 0.5) - diag_w;
        fill(im, x1, y, x1 + diag_w, y + 1, 0);
        fill(im, x2, y, x2 + diag_w, y + 1, 0);
    }
    // A steep diagonal (45 degrees), where a slant shows at once.
    for (long y = top; y < H; ++y) {
        const long x0 = scaled(0.30 * w) + (y - top);
        fill(im, x0, y, x0 + diag_w, y + 1, 0);
    }
    const long field = H - top;
    fill(im, scaled(0.55 * w), top + field / 8, scaled(0.62 * w), top + field * 3 / 8, 0);
    fill(im, scaled(0.66 * w), top + field / 8, scaled(0.73 * w), top + field * 3 / 8, 128);
    fill(im, scaled(0.10 * w), top + field * 5 / 8, scaled(0.22 * w), top + field * 7 / 8, 0);
    // Resolution bars: groups of vertical bars 2, 3, 4 and 8 pixels wide with equal gaps.
    long x = scaled(0.78 * w);
    for (long bar : {2L, 3L, 4L, 8L}) {
        const long b = std::max(1L, scaled(static_cast<double>(bar) * u));
        for (int k = 0; k < 4; ++k) {
            fill(im, x, top + field * 5 / 8, x + b, top + field * 7 / 8, 0);
            x += 2 * b;
        }
        x += 4 * b;
    }
    return im;
}

GreyImage map_chart(std::size_t width, std::size_t height, std::uint64_t seed) {
    GreyImage im(width, height, 255);
    if (width == 0 || height == 0) return im;
    Rng rng(seed);
    const double w = static_cast<double>(width);
    const double h = static_cast<double>(height);

    // A smooth random field from Gaussian bumps; each bump is separable, so its x and y factors
    // are tabulated once.
    // Highs and lows a few hundred pixels across, whatever the chart's shape, so that the contours
    // curve within the chart rather than run straight across it.
    const double scale = std::max(std::min(w, h), w / 6.0);
    const int bumps = static_cast<int>(std::ceil(12.0 * w / scale * std::max(1.0, h / scale)));
    std::vector<double> field(width * height, 0.0);
    std::vector<double> fx(width);
    std::vector<double> fy(height);
    for (int k = 0; k < bumps; ++k) {
        const double cx = rng.uniform(-0.1 * w, 1.1 * w);
        const double cy = rng.uniform(-0.1 * h, 1.1 * h);
        const double sx = rng.uniform(0.1, 0.35) * scale;
        const double sy = sx * rng.uniform(0.6, 1.4);
        const double a = rng.uniform(-1.0, 1.0);
        for (std::size_t x = 0; x < width; ++x)
            fx[x] = std::exp(-std::pow((static_cast<double>(x) - cx) / sx, 2.0));
        for (std::size_t y = 0; y < height; ++y)
            fy[y] = a * std::exp(-std::pow((static_cast<double>(y) - cy) / sy, 2.0));
        for (std::size_t y = 0; y < height; ++y) {
            double* row = &field[y * width];
            for (std::size_t x = 0; x < width; ++x) row[x] += fy[y] * fx[x];
        }
    }
    const auto [lo, hi] = std::minmax_element(field.begin(), field.end());
    const double span = std::max(*hi - *lo, 1e-12);
    constexpr double LEVELS = 14.0;
    std::vector<int> level(width * height);
    for (std::size_t i = 0; i < field.size(); ++i) {
        level[i] = static_cast<int>(std::floor((field[i] - *lo) / span * LEVELS));
    }
    // Isobars: where the level changes towards a right or lower neighbour, two pixels wide.
    for (std::size_t y = 0; y + 1 < height; ++y) {
        for (std::size_t x = 0; x + 1 < width; ++x) {
            const int l = level[y * width + x];
            if (l != level[y * width + x + 1] || l != level[(y + 1) * width + x] ||
                l != level[(y + 1) * width + x + 1]) {
                im.at(x, y) = 0;
                if (x > 0) im.at(x - 1, y) = 0;
            }
        }
    }

    // Coastlines: random walks that keep to a mostly horizontal heading and wander jaggedly.
    for (int c = 0; c < 3; ++c) {
        double x = rng.uniform(0.0, 0.3 * w);
        double y = rng.uniform(0.1 * h, 0.9 * h);
        const double heading = rng.uniform(-0.6, 0.6);
        double angle = heading;
        const int steps = static_cast<int>(w * 0.6);
        for (int s = 0; s < steps; ++s) {
            angle += rng.gaussian() * 0.5 + (heading - angle) * 0.08;
            x += 2.0 * std::cos(angle);
            y += 2.0 * std::sin(angle);
            const long px = std::lround(x);
            const long py = std::lround(y);
            fill(im, px - 1, py - 1, px + 2, py + 2, 0);
        }
    }

    // Text-like blocks: lines of random 5 × 7 glyphs drawn at twice their size.
    const int blocks = std::max(2, static_cast<int>(w / 300.0));
    for (int b = 0; b < blocks; ++b) {
        const int lines = 1 + static_cast<int>(rng.uniform() * 3.0);
        const int glyphs = 4 + static_cast<int>(rng.uniform() * 14.0);
        const long x0 = std::lround(rng.uniform(0.0, std::max(1.0, w - glyphs * 12.0)));
        const long y0 = std::lround(rng.uniform(0.0, std::max(1.0, h - lines * 18.0)));
        for (int l = 0; l < lines; ++l) {
            for (int g = 0; g < glyphs; ++g) {
                if (rng.uniform() < 0.15) continue;  // a space between words
                for (int gy = 0; gy < 7; ++gy) {
                    for (int gx = 0; gx < 5; ++gx) {
                        if (rng.uniform() < 0.45) {
                            const long px = x0 + g * 12 + gx * 2;
                            const long py = y0 + l * 18 + gy * 2;
                            fill(im, px, py, px + 2, py + 2, 0);
                        }
                    }
                }
            }
        }
    }
    return im;
}

}  // namespace testsig
