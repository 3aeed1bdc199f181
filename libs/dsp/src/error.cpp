/*
 * Maps each DspError to a fixed message; the returned views point at string literals, which live
 * for the whole program.
 */
#include "dsp/error.hpp"

namespace dsp {

std::string_view to_string(DspError error) {
    switch (error) {
        case DspError::InvalidBandwidth:
            return "bandwidth must be finite and non-negative";
        case DspError::NonFiniteCoefficients:
            return "filter coefficients must be finite";
        case DspError::CoefficientCountMismatch:
            return "coefficient count does not match the filter order";
        case DspError::InvalidFrequency:
            return "frequency must be finite and within the Nyquist interval";
        case DspError::InvalidOrder:
            return "filter order is invalid";
        case DspError::InvalidSampleRate:
            return "sample rate must be finite and positive";
    }
    // Reached only for a value outside the listed enumerators, such as one cast from another
    // integer.
    return "unknown filter error";
}

}  // namespace dsp
