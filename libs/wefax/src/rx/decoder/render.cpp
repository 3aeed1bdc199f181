#include <algorithm>
#include <cmath>

#include "wefax/receiver.hpp"

namespace wefax {

namespace {

std::uint64_t ceil_index(double v) {
    const double c = std::ceil(v);
    if (!(c > 0.0)) {
        return 0;
    }
    if (c >= 1.8446744073709552e19) {
        return UINT64_MAX;
    }
    return static_cast<std::uint64_t>(c);
}

// Pixels skip the first and last 18.75 % of their time, where the previous and the next
// pixel's frequency still bleeds through the demodulator's smoothing.
constexpr double PIXEL_EDGE = 0.1875;

}  // namespace

std::expected<void, ReceiverError> Receiver::render_row(std::uint64_t row) {
    const double w = static_cast<double>(width(*current_ioc_));
    const double epoch = line_clock_->epoch;
    const double spl = line_clock_->samples_per_line;
    const double black = config_.centre_frequency - config_.deviation + tuning_offset_;
    const double span = config_.deviation + config_.deviation;
    const std::uint64_t ring_end = ring_start_ + sample_ring_.size();
    const bool retained = ring_end > ring_start_;
    const auto r = static_cast<double>(row);
    const std::span<std::uint8_t> out = raster_->row(row);
    const std::size_t pixels = std::min<std::size_t>(out.size(), static_cast<std::size_t>(w));

    double t0 = r * spl + epoch;
    for (std::size_t x = 0; x < pixels; ++x) {
        const double t1 = (r + static_cast<double>(x + 1) / w) * spl + epoch;
        const double d = (t1 - t0) * PIXEL_EDGE;
        std::uint64_t a = ceil_index(t0 + d);
        std::uint64_t b = ceil_index(t1 - d);
        double v = 0.0;
        // A phase shift to the right (an earlier line start) before the first row is complete
        // puts the start of row 0 before the first retained sample; the pixels there take that
        // sample rather than ending the reception.
        if (b > a && a < ring_start_ && retained) {
            a = ring_start_;
            b = std::max(b, ring_start_ + 1);
        }
        if (b > a) {
            if (a < ring_start_) {
                return std::unexpected(ReceiverError{SampleNotRetained{a}});
            }
            if (b > ring_end) {
                return std::unexpected(ReceiverError{SampleNotRetained{ring_end}});
            }
            // Oldest first in both pieces, so the sum's order is the samples' order.
            double sum = 0.0;
            const auto [head, tail] = sample_ring_.pieces(static_cast<std::size_t>(a - ring_start_),
                                                          static_cast<std::size_t>(b - a));
            for (const float f : head) {
                sum += static_cast<double>(f);
            }
            for (const float f : tail) {
                sum += static_cast<double>(f);
            }
            v = sum / static_cast<double>(b - a);
        } else {
            // A pixel shorter than about 1.6 samples: the sample nearest its middle. For the
            // last pixel of a row shorter than one sample that is the next row's first sample,
            // which has not arrived when the row falls due; its own row's last sample is the
            // nearest one there is.
            std::uint64_t c = ceil_index((t0 + t1) * 0.5 - 0.5);
            if (c == ring_end && c > ring_start_ && t0 < static_cast<double>(ring_end)) {
                c = ring_end - 1;
            }
            if (c < ring_start_ && retained) {
                c = ring_start_;
            }
            if (c < ring_start_ || c >= ring_end) {
                return std::unexpected(ReceiverError{SampleNotRetained{c}});
            }
            v = static_cast<double>(sample_ring_[c - ring_start_]);
        }
        const double g = (v - black) / span * 255.0;
        std::uint8_t pixel = 0;
        if (std::isfinite(g)) {
            pixel = static_cast<std::uint8_t>(std::clamp(std::round(g), 0.0, 255.0));
        }
        if (config_.inverted) {
            pixel ^= 0xFF;
        }
        out[x] = pixel;
        t0 = t1;
    }
    return {};
}

}  // namespace wefax
