#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "numeric.hpp"
#include "wefax/receiver.hpp"

namespace wefax {

namespace {

using detail::round_half_up;
using detail::saturating_i64;

constexpr std::uint64_t REFINE_MIN_ROWS = 32;
constexpr std::uint64_t REFINE_FIRST_GAP = 8;
constexpr std::uint64_t REFINE_PAIRS = 24;
// How far slant corrections may move the line length from one fitted through the phasing
// pulses' drift: chart content that leans alike across the row for a while (isobars, fronts)
// otherwise pulls a good clock far off, while a real clock error beyond this has already
// shown in the fit.
constexpr double MAX_FIT_DEPARTURE = 60e-6;
// Two refinement gaps agree on the whole row's drift when they differ by at most this many
// pixels over the shorter gap.
constexpr double GAP_AGREEMENT = 0.25;

}  // namespace

std::optional<double> Receiver::bounded_slant(double slant) const {
    if (!fit_ || !fit_->has_steady_slope() || !line_clock_ || !current_ioc_) {
        return slant;
    }
    const double per_pixel = nominal_samples_per_line(sample_rate_, current_line_rate_) /
                             static_cast<double>(width(*current_ioc_));
    const double fitted = fit_->samples_per_line;
    const double room = fitted * MAX_FIT_DEPARTURE;
    const double wanted = line_clock_->samples_per_line + per_pixel * slant;
    // An estimate that contradicts the fitted clock by more than the fit's own uncertainty
    // is content leaning on its own, not clock drift: moving only part of the way to it
    // would bend the chart all the same.
    if (wanted < fitted - room || wanted > fitted + room) {
        return std::nullopt;
    }
    return slant;
}

std::expected<double, ReceiverError> Receiver::correct_line_rate(std::uint64_t anchor,
                                                                 double slant) {
    if (!std::isfinite(slant)) {
        return std::unexpected(ReceiverError{InvalidLineClock{}});
    }
    if (!line_clock_ || !raster_ || !current_ioc_) {
        return std::unexpected(ReceiverError{NoRaster{}});
    }
    const double w = static_cast<double>(width(*current_ioc_));
    const double old_length = line_clock_->samples_per_line;
    const double length =
        nominal_samples_per_line(sample_rate_, current_line_rate_) / w * slant + old_length;
    if (!std::isfinite(length) || !(length > 0.0)) {
        return std::unexpected(ReceiverError{InvalidLineClock{}});
    }
    const auto a = static_cast<double>(anchor);
    line_clock_->epoch = (old_length * a + line_clock_->epoch) - length * a;
    line_clock_->samples_per_line = length;
    if (slant != 0.0) {
        for (std::uint64_t i = 0; i < raster_->rows; ++i) {
            raster_->shift_row(i, (static_cast<double>(i) - a) * slant);
        }
    }
    row0_shift_ -= slant * a;
    ++revision_;
    return length;
}

bool Receiver::shift_phase(std::int64_t pixels) {
    if (pixels == 0 || !line_clock_ || !raster_ || !current_ioc_) {
        return false;
    }
    raster_->shift_all_rows(pixels);
    const double w = static_cast<double>(width(*current_ioc_));
    line_clock_->epoch += nominal_samples_per_line(sample_rate_, current_line_rate_) / w *
                          static_cast<double>(pixels);
    ++revision_;
    return true;
}

bool Receiver::trim_line_rate(double ppm) {
    if (ppm == 0.0 || !current_ioc_) {
        return false;
    }
    const double x = ppm * 0.000001 * static_cast<double>(width(*current_ioc_));
    std::uint64_t anchor = 0;
    if (!is_ended(state_) && rows_completed_ > 0) {
        anchor = rows_completed_ - 1;
    }
    return correct_line_rate(anchor, x).has_value();
}

void Receiver::refine_slant() {
    if (!is_ended(state_) || !line_clock_ || !raster_ || raster_->rows == 0) {
        return;
    }
    // A line clock measured over several phasing blocks needs no refinement from the chart
    // content, which may lean on its own (isobars, coastlines); only the re-centring applies.
    const std::uint64_t rows = raster_->rows;
    if (rows >= REFINE_MIN_ROWS && !raster_->clock_measured) {
        bool confirmed = false;  // some gap's estimate held across the row's quarters
        for (std::uint64_t gap = REFINE_FIRST_GAP; 2 * gap <= rows; gap *= 2) {
            const std::uint64_t step = std::max<std::uint64_t>((rows - gap) / REFINE_PAIRS, 1);
            if (const auto slant = estimate_slant(*raster_, 0, rows, gap, step)) {
                confirmed = true;
                const auto x = bounded_slant(*slant);
                if (x && *x != 0.0 && !correct_line_rate(0, *x)) {
                    return;
                }
            }
        }
        const auto slant = confirmed ? std::nullopt : drift_across_gaps();
        if (slant) {
            const auto x = bounded_slant(*slant);
            if (x && *x != 0.0 && !correct_line_rate(0, *x)) {
                return;
            }
        }
    }
    recentre();
}

// Fading blurs the quarters of a row apart, so their agreement is rarely seen, while the
// whole row still shows the drift. What tells clock drift from leaning content then is that
// drift grows with the distance between the rows compared: the same pixels per line at two
// gaps. Leaning content gives that at one gap and not at another.
std::optional<double> Receiver::drift_across_gaps() const {
    const std::uint64_t rows = raster_->rows;
    std::vector<std::pair<std::uint64_t, double>> measured;  // gap, pixels per line
    for (std::uint64_t gap = REFINE_FIRST_GAP; 2 * gap <= rows; gap *= 2) {
        const std::uint64_t step = std::max<std::uint64_t>((rows - gap) / REFINE_PAIRS, 1);
        if (const auto m = measure_slant(*raster_, 0, rows, gap, step)) {
            measured.emplace_back(gap, m->slant);
        }
    }
    // The longest gap that another confirms: it measures finest.
    for (std::size_t j = measured.size(); j-- > 1;) {
        for (std::size_t i = 0; i < j; ++i) {
            const auto [gap, slant] = measured[i];
            if (std::abs(measured[j].second - slant) <= GAP_AGREEMENT / static_cast<double>(gap)) {
                return measured[j].second;
            }
        }
    }
    return std::nullopt;
}

void Receiver::recentre() {
    const double p = round_half_up(row0_shift_);
    row0_shift_ = 0.0;
    if (p == 0.0 || !line_clock_ || !raster_ || !current_ioc_) {
        return;
    }
    const std::int64_t n = saturating_i64(-p);
    raster_->shift_all_rows(n);
    const double w = static_cast<double>(width(*current_ioc_));
    line_clock_->epoch +=
        nominal_samples_per_line(sample_rate_, current_line_rate_) / w * static_cast<double>(n);
    ++revision_;
}

}  // namespace wefax
