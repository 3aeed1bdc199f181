/*
 * Switches the receiver from phasing to imaging once a line clock is fitted. The fit is checked,
 * then its epoch is moved forward by whole lines so row 0 starts no earlier than the current
 * sample. A fresh raster, an empty sample ring and reset slant tracking are set up, and the
 * returned epoch is where row 0 begins.
 */
#include <cmath>

#include "wefax/receiver.hpp"

namespace wefax {

namespace {

// Fits over fewer block pulses say little about the line length.
constexpr std::uint64_t MEASURED_CLOCK_PULSES = 4;

}  // namespace

std::expected<double, ReceiverError> Receiver::start_imaging(const LineClockFit& fit,
                                                             std::uint64_t now) {
    if (!std::isfinite(fit.epoch) || !std::isfinite(fit.samples_per_line) ||
        !(fit.samples_per_line > 0.0)) {
        return std::unexpected(ReceiverError{InvalidLineClock{}});
    }
    // Example: epoch 1000, 500 samples per line, now 2300 gives k 2.6, rounded up to 3 lines, so
    // row 0 starts at 2500.
    const double k = (static_cast<double>(now) - fit.epoch) / fit.samples_per_line;
    const double advance = k > 0.0 ? std::ceil(k) * fit.samples_per_line : 0.0;
    if (!std::isfinite(advance)) {
        return std::unexpected(ReceiverError{InvalidLineClock{}});
    }
    const double epoch = fit.epoch + advance;

    raster_ = Raster::create(width(fit.ioc), raster_height_limit(fit.line_rate),
                             raster_growth_step(fit.line_rate));
    raster_->clock_measured = fit.has_steady_slope() && fit.block_pulses >= MEASURED_CLOCK_PULSES;
    fit_ = fit;

    sample_ring_.clear();
    if (epoch > 0.0) {
        ring_start_ =
            epoch >= 1.8446744073709552e19 ? UINT64_MAX : static_cast<std::uint64_t>(epoch);
    } else {
        ring_start_ = 0;
    }
    row0_shift_ = 0.0;
    next_slant_check_ = 0;
    slant_hold_off_ = 0;
    last_implied_length_.reset();
    line_clock_ = LineClock{epoch, fit.samples_per_line};
    current_ioc_ = fit.ioc;
    current_line_rate_ = fit.line_rate;
    candidates_.reset();
    rows_completed_ = 0;
    state_ = Imaging{0};
    return epoch;
}

}  // namespace wefax
