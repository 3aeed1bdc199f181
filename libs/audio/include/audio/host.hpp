#pragma once
// The audio host: the small slice of a sound system that listing devices and capturing need.
// Backends: PulseAudio (libpulse) and ALSA (libasound); tests script a fake of their own.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "audio/audio_error.hpp"

namespace audio {

// The numeric values are the `flag` of an input device.
enum class HostKind : std::uint8_t { PulseAudio = 0, Alsa = 1 };

enum class SampleFormat : std::uint8_t { F32, I32, I16, U16, Other };

struct StreamConfig {
    std::uint32_t sample_rate = 0;  // Hz
    std::uint16_t channels = 0;
    SampleFormat format = SampleFormat::F32;

    bool operator==(const StreamConfig&) const = default;
};

// One supported input configuration range.
struct ConfigRange {
    std::uint16_t channels = 0;
    SampleFormat format = SampleFormat::F32;
    std::uint32_t min_rate = 0;  // Hz
    std::uint32_t max_rate = 0;  // Hz

    bool operator==(const ConfigRange&) const = default;
};

// The backend's own name of a device and the host kind it belongs to.
struct DeviceId {
    std::string name;
    HostKind kind = HostKind::PulseAudio;

    bool operator==(const DeviceId&) const = default;
};

struct DeviceDescription {
    std::string name;
    std::optional<std::string> secondary;

    bool operator==(const DeviceDescription&) const = default;
};

// Interleaved samples of the stream's format. Called on the host's own audio thread.
using DataCallback = std::variant<std::function<void(std::span<const float>)>,
                                  std::function<void(std::span<const std::int32_t>)>,
                                  std::function<void(std::span<const std::int16_t>)>,
                                  std::function<void(std::span<const std::uint16_t>)>>;
// Stream errors, also on the host's own thread.
using ErrorCallback = std::function<void(const HostError&)>;

// A built input stream. Releasing it stops it; no callback runs once the destructor returned.
class InputStream {
  public:
    virtual ~InputStream() = default;
    virtual std::expected<void, HostError> start() = 0;
};

class Device {
  public:
    virtual ~Device() = default;
    virtual std::expected<DeviceId, HostError> id() const = 0;
    virtual std::expected<DeviceDescription, HostError> description() const = 0;
    virtual std::expected<StreamConfig, HostError> default_input_config() const = 0;
    virtual std::expected<std::vector<ConfigRange>, HostError> supported_input_configs() const = 0;
    // The data callback's alternative must match `config.format`. The host's default buffer size.
    virtual std::expected<std::unique_ptr<InputStream>, HostError> build_input_stream(
        const StreamConfig& config, DataCallback data, ErrorCallback error) const = 0;
};

class Host {
  public:
    virtual ~Host() = default;
    // The input-capable devices in the host's own order.
    virtual std::expected<std::vector<std::unique_ptr<Device>>, HostError> input_devices() = 0;
    // ALSA: the "default" PCM; PulseAudio: the server's default source. None when there is none.
    virtual std::unique_ptr<Device> default_input_device() = 0;
};

// PulseAudio when a server answers (never autospawned), else ALSA.
std::expected<std::unique_ptr<Host>, HostError> open_default_host();
// A client of the PulseAudio server named by the environment; fails when none answers.
std::expected<std::unique_ptr<Host>, HostError> open_pulse_host();
std::expected<std::unique_ptr<Host>, HostError> open_alsa_host();

}  // namespace audio
