#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "dsp/error.hpp"

namespace wefax {

// The receiver's errors. Each alternative carries its payload; the position in ReceiverError is
// the error's tag.
struct SampleRateTooLow {
    std::uint32_t rate = 0;  // Hz
    friend bool operator==(const SampleRateTooLow&, const SampleRateTooLow&) = default;
};
struct NonFiniteInput {
    std::uint64_t offset = 0;  // offset of the sample in its block
    friend bool operator==(const NonFiniteInput&, const NonFiniteInput&) = default;
};
struct SamplePositionOverflow {
    friend bool operator==(const SamplePositionOverflow&, const SamplePositionOverflow&) = default;
};
struct InvalidLineClock {
    friend bool operator==(const InvalidLineClock&, const InvalidLineClock&) = default;
};
struct UnexpectedBlockStart {
    std::uint64_t expected = 0;  // absolute index the block should have started at
    std::uint64_t actual = 0;    // absolute index it started at
    friend bool operator==(const UnexpectedBlockStart&, const UnexpectedBlockStart&) = default;
};
struct SampleNotRetained {
    std::uint64_t sample = 0;  // absolute sample index
    friend bool operator==(const SampleNotRetained&, const SampleNotRetained&) = default;
};
struct FormatNotSelected {
    friend bool operator==(const FormatNotSelected&, const FormatNotSelected&) = default;
};
struct AlreadyEnded {
    friend bool operator==(const AlreadyEnded&, const AlreadyEnded&) = default;
};
struct NoRaster {
    friend bool operator==(const NoRaster&, const NoRaster&) = default;
};
struct Dsp {
    dsp::DspError error = dsp::DspError::InvalidOrder;
    friend bool operator==(const Dsp&, const Dsp&) = default;
};

using ReceiverError = std::variant<SampleRateTooLow, NonFiniteInput, SamplePositionOverflow,
                                   InvalidLineClock, UnexpectedBlockStart, SampleNotRetained,
                                   FormatNotSelected, AlreadyEnded, NoRaster, Dsp>;

// The fixed English display text, with the payload in decimal; a Dsp error shows the DspError's
// own text.
std::string to_string(const ReceiverError& error);

}  // namespace wefax
