#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace wefax::detail {

// Halves round up, so -2.5 becomes -2: row offsets accumulate fractional shifts and the
// rounding must not depend on the sign.
inline double round_half_up(double v) { return std::floor(v + 0.5); }

// A whole number of pixels from a double, clamped to the 64-bit range; NaN counts as 0.
inline std::int64_t saturating_i64(double v) {
    if (std::isnan(v)) {
        return 0;
    }
    if (v >= 9.2233720368547758e18) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (v <= -9.2233720368547758e18) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(v);
}

}  // namespace wefax::detail
