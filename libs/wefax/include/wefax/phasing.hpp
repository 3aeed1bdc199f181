#pragma once

// Phasing: finding where the white phasing pulse sits within the line, for each line rate
// in question, and turning the best result into a line clock.
//
// Sample values are normalised frequencies: -1 black, +1 white, clamped to that range.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "wefax/model.hpp"

namespace wefax {

// Result of a pulse search over column means.
struct PhasingPulse {
    std::uint64_t position = 0;  // first column of the brightest window, 0 <= position < W
    double score = 0.0;          // (window mean - mean of the rest) / 2: 1 for white on black
};

// A fitted line clock.
struct LineClockFit {
    double epoch = 0.0;             // absolute sample position at which a line begins
    double samples_per_line = 0.0;  // fitted line length
    Ioc ioc{};
    LineRate line_rate{};
    std::uint64_t block_pulses = 0;  // block pulses of the chosen candidate; 0 for a nominal clock
    // The largest distance of those block pulses from their fitted line, px (0 with fewer than
    // 3), and whether it was too large for the slope to be used: the length is then nominal.
    double pulse_residual = 0.0;
    bool slope_rejected = false;

    // The line length was fitted through 3 or more block pulses that agree on it.
    bool has_slope() const { return block_pulses >= 3 && !slope_rejected; }
    // And they lie within STEADY_PULSE_RESIDUAL of their line, as the pulses of one steady path
    // do: only then does the fitted length outweigh what the chart content shows.
    bool has_steady_slope() const;
};

// A pulse found in one finished block of 8 phasing lines.
struct BlockPulse {
    double line = 0.0;      // middle line of the block
    double position = 0.0;  // column of the pulse
};

// Phasing accumulator of one line rate; one column per chart pixel (W = 1810 or 905).
struct LineRateCandidate {
    static constexpr std::uint64_t LINES_PER_BLOCK = 8;

    std::vector<double> sums;  // per column, over the whole phasing
    std::vector<std::uint32_t> counts;
    std::vector<double> block_sums;  // per column, current block of 8 lines only
    std::vector<std::uint32_t> block_counts;
    std::vector<BlockPulse> pulses;  // one entry per block in which the pulse was found
    double samples_per_line = 0.0;   // nominal line length of this rate
    std::uint64_t last_block = 0;    // index of the current block (line / 8)
    LineRate line_rate{};
    double inverse_samples_per_line = 0.0;  // 1 / samples_per_line, set with it

    // W zeros in every column list, samples_per_line = sample_rate * 60 / LPM.
    static LineRateCandidate create(LineRate rate, std::uint64_t width, std::uint32_t sample_rate);

    // The line and column of the last sample and the stretch of elapsed values that share
    // them; consecutive samples mostly fall into the same column.
    std::uint64_t run_line = 0;
    std::uint64_t run_column = 0;
    double run_from = 0.0;
    double run_until = 0.0;  // empty until the first sample

    // Adds one phasing sample; elapsed is the number of samples since phasing began. When the
    // sample opens a new block, the finished block is searched for its pulse and cleared.
    // This runs for every candidate on every phasing sample, so the column is worked out only
    // when a sample leaves the stretch that is known to share the last sample's column.
    void accumulate(double e, double elapsed) {
        if (sums.empty()) {
            return;
        }
        if (!(elapsed >= run_from && elapsed < run_until)) {
            start_run(elapsed);
        }
        const std::uint64_t column = run_column;
        sums[column] += e;
        counts[column] += 1;
        block_sums[column] += e;
        block_counts[column] += 1;
        const std::uint64_t block = run_line / LINES_PER_BLOCK;
        if (block > last_block) {
            close_block(block);
        }
    }

  private:
    void start_run(double elapsed);
    void close_block(std::uint64_t block);
};

// The brightest window of W * 5 % columns (at least 1), wrapping around the end of the
// line; ties go to the lower start. None when the window would not be narrower than the
// line or every count is 0. One pass with a sliding sum.
[[nodiscard]] std::optional<PhasingPulse> find_phasing_pulse(std::span<const double> sums,
                                                             std::span<const std::uint32_t> counts);

// The best candidate's line clock: its epoch puts every line start at the pulse, its line
// length is corrected by the pulse drift across blocks when 3 or more block pulses lie within
// MAX_PULSE_RESIDUAL of one straight line; pulses that scatter more (fading moves the pulse
// between the paths) keep the nominal length. Candidates without a pulse of score 0.5 are
// skipped; equal scores keep the earlier candidate.
inline constexpr double MAX_PULSE_RESIDUAL = 2.0;  // pixels
[[nodiscard]] std::optional<LineClockFit> fit_phasing(std::span<const LineRateCandidate> candidates,
                                                      std::uint64_t phasing_start, Ioc phasing_ioc);

// The pulses of one steady path lie within a pixel of their line (they are whole columns);
// further off, the pulse wanders between the paths of a fading channel, and a length fitted
// through it may be off by 100 ppm however straight it looks.
inline constexpr double STEADY_PULSE_RESIDUAL = 1.0;  // pixels

inline bool LineClockFit::has_steady_slope() const {
    return has_slope() && pulse_residual <= STEADY_PULSE_RESIDUAL;
}

}  // namespace wefax
