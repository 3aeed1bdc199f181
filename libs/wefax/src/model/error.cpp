/*
 * Turns each ReceiverError alternative into a readable message. Text has one overload per
 * alternative, and to_string hands it to std::visit. A variant alternative without a matching
 * overload here makes that call fail to compile.
 */
#include "wefax/error.hpp"

#include <fmt/format.h>

namespace wefax {

namespace {

struct Text {
    std::string operator()(const SampleRateTooLow& e) const {
        return fmt::format("sample rate {} Hz is below the supported minimum", e.rate);
    }
    std::string operator()(const NonFiniteInput& e) const {
        return fmt::format("input sample at offset {} is not finite", e.offset);
    }
    std::string operator()(const SamplePositionOverflow&) const {
        return "absolute sample position overflowed";
    }
    std::string operator()(const InvalidLineClock&) const {
        return "line clock epoch and length must be finite, and the length positive";
    }
    // Both positions are absolute sample numbers, so a gap or overlap between blocks can be read
    // from the difference.
    std::string operator()(const UnexpectedBlockStart& e) const {
        return fmt::format("expected the block to start at sample {}, but it started at {}",
                           e.expected, e.actual);
    }
    std::string operator()(const SampleNotRetained& e) const {
        return fmt::format("sample {} is no longer retained", e.sample);
    }
    std::string operator()(const FormatNotSelected&) const {
        return "no index of cooperation or line rate has been selected";
    }
    std::string operator()(const AlreadyEnded&) const { return "the reception has already ended"; }
    std::string operator()(const NoRaster&) const { return "no raster is being drawn"; }
    // DSP failures keep the DSP layer's own wording instead of adding a receiver-level sentence.
    std::string operator()(const Dsp& e) const { return std::string(dsp::to_string(e.error)); }
};

}  // namespace

std::string to_string(const ReceiverError& error) { return std::visit(Text{}, error); }

}  // namespace wefax
