#pragma once
// The list of sound inputs offered to the operator, with labels that tell apart devices that
// share a name.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/audio_error.hpp"
#include "audio/host.hpp"

namespace audio {

struct InputDevice {
    std::string label;
    std::string id;         // the backend's device name
    std::uint8_t flag = 0;  // host kind of `id`: 1 = ALSA, 0 = PulseAudio

    bool operator==(const InputDevice&) const = default;
};

struct DeviceCandidate {
    std::string name;                      // cleaned display name
    std::optional<std::string> secondary;  // uncleaned, as the host gives it
    std::string id;
    std::uint8_t flag = 0;

    bool operator==(const DeviceCandidate&) const = default;
};

constexpr std::uint8_t device_flag(HostKind kind) { return static_cast<std::uint8_t>(kind); }

// The host's input devices in its own order, labelled; `BackendFailure` when it cannot
// enumerate them. Opens no stream. Window thread, while no capture stream runs.
std::expected<std::vector<InputDevice>, AudioError> list_input_devices(Host& host);

// The next usable device of `remaining`, which it advances; devices whose configuration, id or
// description query fails are skipped. None at the end.
std::optional<DeviceCandidate> next_input_device(
    std::span<const std::unique_ptr<Device>>& remaining);

}  // namespace audio
