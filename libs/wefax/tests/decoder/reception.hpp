#pragma once

// Runs a synthesised transmission through a receiver block by block, the way the receive
// session does, and measures the chart against what was sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "testsig/testsig.hpp"
#include "wefax/receiver.hpp"

namespace wefax::testing {

inline ReceiverConfig config_for(int ioc, bool tracking = true) {
    ReceiverConfig c;
    c.ioc = ioc == 288 ? Ioc::Ioc288 : Ioc::Ioc576;
    c.line_rate = LineRate::Lpm120;
    c.slant_tracking = tracking;
    return c;
}

// Feeds the samples in blocks of `block` samples (or at the given cut points), ends the
// reception when the samples run out, and refines the slant as the session does.
inline Receiver receive(std::span<const float> samples, std::uint32_t sample_rate,
                        const ReceiverConfig& config, std::size_t block = 4096,
                        std::span<const std::size_t> cuts = {}) {
    auto created = Receiver::create(sample_rate, config);
    EXPECT_TRUE(created.has_value());
    Receiver rx = std::move(*created);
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
        EXPECT_TRUE(fed.has_value()) << "block at " << from << ": " << to_string(fed.error());
        if (!fed) {
            break;
        }
        from = to;
    }
    if (!is_ended(rx.state())) {
        rx.request_stop();
    }
    if (config.slant_tracking) {
        rx.refine_slant();
    }
    return rx;
}

struct Measured {
    testsig::ChartMatch match;
    double drift = 0.0;
    long first_row = 0;  // decoded row of truth row 0 (negative: truth rows went to phasing)
};

// Compares rows from the first image line drawn with the truth.
inline Measured measure(const Receiver& rx, const testsig::Rendered& tx) {
    Measured m;
    const Raster* raster = rx.raster();
    if (raster == nullptr || !rx.line_clock() || !tx.first_image_sample) {
        return m;
    }
    const LineClock clock = *rx.line_clock();
    m.first_row = std::lround((*tx.first_image_sample - clock.epoch) / clock.samples_per_line);
    const testsig::GreyView decoded(raster->pixels, raster->width);
    testsig::GreyView truth(tx.truth);
    std::size_t decoded_first = 0;
    if (m.first_row >= 0) {
        decoded_first = static_cast<std::size_t>(m.first_row);
    } else {
        const auto skip = static_cast<std::size_t>(-m.first_row) * tx.truth.width;
        truth = testsig::GreyView(truth.pixels.subspan(std::min(skip, truth.pixels.size())),
                                  tx.truth.width);
    }
    m.match = testsig::compare_charts(decoded, truth, decoded_first);
    m.drift = testsig::drift(decoded, truth, decoded_first);
    return m;
}

}  // namespace wefax::testing
