#pragma once

// Runs a synthesised transmission through a receiver block by block, the way the receive
// session does, and measures the chart against what was sent. Header-only, for the tests and
// measurement programs that link the receiver as well as the generator.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "testsig/measure.hpp"
#include "testsig/signal.hpp"
#include "wefax/receiver.hpp"

namespace testsig {

struct Received {
    wefax::Receiver rx;
    std::string error;  // the first block's error, empty when every block was taken
};

// Feeds the samples in blocks of `block` samples (or at the given cut points), calling
// observe(rx) after each block, ends the reception when the samples run out, and refines the
// slant as the session does. Fails only when the receiver cannot be built.
template <typename Observe>
std::expected<Received, std::string> receive(std::span<const float> samples,
                                             std::uint32_t sample_rate,
                                             const wefax::ReceiverConfig& config, std::size_t block,
                                             std::span<const std::size_t> cuts, Observe&& observe) {
    auto created = wefax::Receiver::create(sample_rate, config);
    if (!created) {
        return std::unexpected(wefax::to_string(created.error()));
    }
    Received out{std::move(*created), {}};
    wefax::Receiver& rx = out.rx;
    std::vector<std::size_t> bounds(cuts.begin(), cuts.end());
    if (bounds.empty()) {
        for (std::size_t b = block; b < samples.size(); b += block) {
            bounds.push_back(b);
        }
    }
    bounds.push_back(samples.size());
    std::size_t from = 0;
    for (const std::size_t to : bounds) {
        const auto fed = rx.receive_block(samples.subspan(from, to - from));
        if (!fed) {
            out.error = "block at " + std::to_string(from) + ": " + wefax::to_string(fed.error());
            break;
        }
        observe(std::as_const(rx));
        from = to;
    }
    if (!is_ended(rx.state())) {
        rx.request_stop();
    }
    if (config.slant_tracking) {
        rx.refine_slant();
    }
    return out;
}

struct Measured {
    ChartMatch match;
    double drift = 0.0;
    long first_row = 0;  // decoded row of truth row 0 (negative: truth rows went to phasing)
};

// Compares rows from the first image line drawn with the truth.
inline Measured measure(const wefax::Receiver& rx, const Rendered& tx) {
    Measured m;
    const wefax::Raster* raster = rx.raster();
    if (raster == nullptr || !rx.line_clock() || !tx.first_image_sample) {
        return m;
    }
    const wefax::LineClock clock = *rx.line_clock();
    m.first_row = std::lround((*tx.first_image_sample - clock.epoch) / clock.samples_per_line);
    const GreyView decoded(raster->pixels, raster->width);
    GreyView truth(tx.truth);
    std::size_t decoded_first = 0;
    if (m.first_row >= 0) {
        decoded_first = static_cast<std::size_t>(m.first_row);
    } else {
        const auto skip = static_cast<std::size_t>(-m.first_row) * tx.truth.width;
        truth = GreyView(truth.pixels.subspan(std::min(skip, truth.pixels.size())), tx.truth.width);
    }
    m.match = compare_charts(decoded, truth, decoded_first);
    m.drift = drift(decoded, truth, decoded_first);
    return m;
}

}  // namespace testsig
