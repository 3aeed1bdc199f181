#pragma once

#include <cstdint>
#include <string_view>

namespace dsp {

// Why a filter or detector could not be built. Only construction fails; stepping never does.
enum class DspError : std::uint8_t {
    InvalidBandwidth,
    NonFiniteCoefficients,
    CoefficientCountMismatch,
    InvalidFrequency,
    InvalidOrder,
    InvalidSampleRate,
};

// The fixed English display text of an error.
std::string_view to_string(DspError error);

}  // namespace dsp
