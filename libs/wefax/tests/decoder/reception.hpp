#pragma once

// Runs a synthesised transmission through a receiver block by block, the way the receive
// session does, and measures the chart against what was sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "testsig/reception.hpp"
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
    auto received =
        testsig::receive(samples, sample_rate, config, block, cuts, [](const Receiver&) {});
    if (!received) {
        ADD_FAILURE() << received.error();
        std::abort();
    }
    EXPECT_TRUE(received->error.empty()) << received->error;
    return std::move(received->rx);
}

using testsig::measure;
using testsig::Measured;

}  // namespace wefax::testing
