#pragma once
// Errors of the sound-input side: the library's own `AudioError` and the error value that the
// audio host's backends report.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace audio {

// The kinds of failure an audio host reports, by role.
enum class HostErrorKind : std::uint8_t {
    DeviceBusy,
    StreamRerouted,  // the audio route changed and the stream was moved automatically
    DeviceNotAvailable,
    HostUnavailable,
    InvalidArgument,
    PermissionDenied,
    RealtimeDenied,
    ResourceExhausted,
    StreamInvalidated,  // the stream configuration is no longer valid
    UnsupportedConfig,
    UnsupportedOperation,
    BufferXrun,       // buffer underrun or overrun
    BackendSpecific,  // unclassified backend error
    Unspecified,
};

// The fixed English text of a host error kind.
std::string_view host_error_standard_text(HostErrorKind kind);

// An error of the audio host: a kind and, when the backend has one, its own message.
struct HostError {
    HostErrorKind kind = HostErrorKind::Unspecified;
    std::optional<std::string> message;

    bool operator==(const HostError&) const = default;
};

// The message when there is one, otherwise the kind's standard text.
std::string display_text(const HostError& error);

enum class AudioErrorKind : std::uint8_t {
    NoSuchDevice = 0,       // payload: the input-device label
    NoUsableConfig = 1,     // payload: the input-device label
    ZeroQueueCapacity = 2,  // no payload
    BackendFailure = 3,     // payload: the host error's display text
};

struct AudioError {
    AudioErrorKind kind = AudioErrorKind::BackendFailure;
    std::string payload;

    static AudioError no_such_device(std::string label) {
        return {AudioErrorKind::NoSuchDevice, std::move(label)};
    }
    static AudioError no_usable_config(std::string label) {
        return {AudioErrorKind::NoUsableConfig, std::move(label)};
    }
    static AudioError zero_queue_capacity() { return {AudioErrorKind::ZeroQueueCapacity, {}}; }
    static AudioError backend_failure(const HostError& error) {
        return {AudioErrorKind::BackendFailure, display_text(error)};
    }

    bool operator==(const AudioError&) const = default;
};

// The English display text, with the payload filled in.
std::string format_audio_error(const AudioError& error);

}  // namespace audio
