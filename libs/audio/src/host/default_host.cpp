/*
 * Opens the PulseAudio host, and falls back to ALSA if that fails.
 */
#include "audio/host.hpp"

namespace audio {

std::expected<std::unique_ptr<Host>, HostError> open_default_host() {
    if (auto pulse = open_pulse_host()) return pulse;
    return open_alsa_host();
}

}  // namespace audio
