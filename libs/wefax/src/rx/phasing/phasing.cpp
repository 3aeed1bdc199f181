#include "wefax/phasing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "wefax/model.hpp"

namespace wefax {

namespace {

constexpr double MIN_PULSE_SCORE = 0.5;

std::uint64_t to_unsigned(double v) {
    if (!(v > 0.0)) {
        return 0;
    }
    if (v >= 1.8446744073709552e19) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(v);
}

// Drift of the block pulses in pixels per line: positions unwrapped across the line's end,
// then a least-squares line through them. Two passes over the unwrapping instead of a
// stored copy.
template <typename Visit>
void unwrap_pulses(const std::vector<BlockPulse>& pulses, double width, Visit visit) {
    double offset = 0.0;
    double prev = pulses.front().position;
    for (const BlockPulse& p : pulses) {
        const double d = p.position - prev;
        if (d > width * 0.5) {
            offset -= width;
        } else if (d < -width * 0.5) {
            offset += width;
        }
        visit(p.line, p.position + offset);
        prev = p.position;
    }
}

struct PulseLine {
    double slope = 0.0;     // pixels per line
    double residual = 0.0;  // largest distance of a pulse from the line, pixels
};

PulseLine pulse_line(const std::vector<BlockPulse>& pulses, double width) {
    if (pulses.size() < 3) {
        return {};
    }
    double sum_line = 0.0;
    double sum_y = 0.0;
    unwrap_pulses(pulses, width, [&](double line, double y) {
        sum_line += line;
        sum_y += y;
    });
    const auto k = static_cast<double>(pulses.size());
    const double mx = sum_line / k;
    const double my = sum_y / k;
    double sxx = 0.0;
    double sxy = 0.0;
    unwrap_pulses(pulses, width, [&](double line, double y) {
        sxx += (line - mx) * (line - mx);
        sxy += (line - mx) * (y - my);
    });
    PulseLine line{.slope = sxx > 0.0 ? sxy / sxx : 0.0};
    unwrap_pulses(pulses, width, [&](double x, double y) {
        line.residual = std::max(line.residual, std::abs(y - (my + line.slope * (x - mx))));
    });
    return line;
}

}  // namespace

LineRateCandidate LineRateCandidate::create(LineRate rate, std::uint64_t width,
                                            std::uint32_t sample_rate) {
    LineRateCandidate c;
    c.sums.assign(width, 0.0);
    c.counts.assign(width, 0);
    c.block_sums.assign(width, 0.0);
    c.block_counts.assign(width, 0);
    // Enough for a long phasing at the fastest rate, so blocks rarely allocate.
    c.pulses.reserve(64);
    c.samples_per_line = nominal_samples_per_line(sample_rate, rate);
    c.inverse_samples_per_line = 1.0 / c.samples_per_line;
    c.last_block = 0;
    c.line_rate = rate;
    return c;
}

// The line and column of a sample: elapsed / samples_per_line, its whole part the line and
// its fraction times W the column.
void LineRateCandidate::start_run(double elapsed) {
    const std::size_t w = sums.size();
    const auto width = static_cast<double>(w);
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    // A multiplication by the reciprocal is within 2^-52 relative of the quotient; away from
    // a line or column boundary (margins of 1e-9 of a line and 1e-6 of a column, ample for
    // the first 1e5 lines) it truncates to the same line and column.
    bool found = false;
    const double q = elapsed * inverse_samples_per_line;
    if (q >= 0.0 && q < 1e5) {
        const auto whole = static_cast<std::int64_t>(q);
        const double frac = q - static_cast<double>(whole);
        const double c = frac * width;
        const auto cw = static_cast<std::int64_t>(c);
        const double cfrac = c - static_cast<double>(cw);
        if (frac >= 1e-9 && frac <= 1.0 - 1e-9 && cfrac >= 1e-6 && cfrac <= 1.0 - 1e-6) {
            line = static_cast<std::uint64_t>(whole);
            column = std::min<std::uint64_t>(static_cast<std::uint64_t>(cw), w - 1);
            found = true;
        }
    }
    if (!found) {
        const double pos = elapsed / samples_per_line;
        line = to_unsigned(pos);
        column =
            std::min<std::uint64_t>(to_unsigned((pos - static_cast<double>(line)) * width), w - 1);
    }
    // The column holds until the sample position reaches the column's end; the margin, far
    // above the rounding of these products, keeps the stretch inside it.
    const double end = column + 1 >= w
                           ? (static_cast<double>(line) + 1.0) * samples_per_line
                           : (static_cast<double>(line) + static_cast<double>(column + 1) / width) *
                                 samples_per_line;
    run_line = line;
    run_column = column;
    run_from = elapsed;
    run_until = end - (std::abs(end) * 1e-12 + 1e-9);
}

void LineRateCandidate::close_block(std::uint64_t block) {
    const auto p = find_phasing_pulse(block_sums, block_counts);
    if (p && p->score >= MIN_PULSE_SCORE) {
        pulses.push_back({static_cast<double>(last_block * LINES_PER_BLOCK) + 4.0,
                          static_cast<double>(p->position)});
    }
    std::fill(block_sums.begin(), block_sums.end(), 0.0);
    std::fill(block_counts.begin(), block_counts.end(), 0U);
    last_block = block;
}

std::optional<PhasingPulse> find_phasing_pulse(std::span<const double> sums,
                                               std::span<const std::uint32_t> counts) {
    const std::size_t w = sums.size();
    if (counts.size() != w) {
        return std::nullopt;
    }
    const std::size_t n =
        std::max<std::size_t>(static_cast<std::size_t>(static_cast<double>(w) * 0.05), 1);
    if (n >= w ||
        std::all_of(counts.begin(), counts.end(), [](std::uint32_t c) { return c == 0; })) {
        return std::nullopt;
    }
    // The column means are read twice (window entry and exit); w is at most a few thousand,
    // so they are computed on the fly rather than stored.
    const auto mean = [&](std::size_t j) { return counts[j] != 0 ? sums[j] / counts[j] : 0.0; };
    double total = 0.0;
    for (std::size_t j = 0; j < w; ++j) {
        total += mean(j);
    }
    double window = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        window += mean(j);
    }
    double best = window;
    std::size_t position = 0;
    std::size_t entering = n;  // (start - 1 + n) mod w, kept without a modulo per column
    for (std::size_t start = 1; start < w; ++start) {
        if (entering >= w) {
            entering -= w;
        }
        window = (window - mean(start - 1)) + mean(entering);
        ++entering;
        if (window > best) {
            best = window;
            position = start;
        }
    }
    const double score =
        (best / static_cast<double>(n) - (total - best) / static_cast<double>(w - n)) * 0.5;
    return PhasingPulse{position, score};
}

std::optional<LineClockFit> fit_phasing(std::span<const LineRateCandidate> candidates,
                                        std::uint64_t phasing_start, Ioc phasing_ioc) {
    const auto w = static_cast<double>(width(phasing_ioc));
    std::optional<LineClockFit> result;
    double result_score = 0.0;
    for (const LineRateCandidate& c : candidates) {
        const auto p = find_phasing_pulse(c.sums, c.counts);
        if (!p || !(p->score >= MIN_PULSE_SCORE)) {
            continue;
        }
        const PulseLine line = pulse_line(c.pulses, w);
        const bool agreed = c.pulses.size() >= 3 && line.residual <= MAX_PULSE_RESIDUAL;
        const double slope = agreed ? line.slope : 0.0;
        LineClockFit fit{
            .epoch = static_cast<double>(phasing_start) +
                     (static_cast<double>(p->position) / w) * c.samples_per_line,
            .samples_per_line = c.samples_per_line + (slope * c.samples_per_line) / w,
            .ioc = phasing_ioc,
            .line_rate = c.line_rate,
            .block_pulses = c.pulses.size(),
            .pulse_residual = line.residual,
            .slope_rejected = c.pulses.size() >= 3 && !agreed,
        };
        if (!result || p->score > result_score) {
            result = fit;
            result_score = p->score;
        }
    }
    return result;
}

}  // namespace wefax
