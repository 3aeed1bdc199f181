/*
 * Builds the discriminator from its parts and settings.
 */
#include "dsp/fm_discriminator.hpp"

#include <algorithm>

namespace dsp {

// Lag is clamped to 1 ... MAX_LAG, so 0 becomes 1 and 9 becomes 4, keeping history_index_ inside
// the four-entry history.
FmDiscriminator::FmDiscriminator(FirFilter hilbert, BiquadCascade low_pass, double min_frequency,
                                 double max_frequency, std::size_t lag, double scale,
                                 double initial_frequency)
    : hilbert_(std::move(hilbert)),
      low_pass_(std::move(low_pass)),
      min_frequency_(min_frequency),
      max_frequency_(max_frequency),
      lag_(std::clamp<std::size_t>(lag, 1, MAX_LAG)),
      scale_(scale),
      last_frequency_(initial_frequency) {}

}  // namespace dsp
