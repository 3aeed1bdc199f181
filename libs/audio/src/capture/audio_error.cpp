/*
 * Turns error values into readable text. host_error_standard_text gives a fixed sentence for each
 * host error kind, and display_text prefers a backend's own message over that sentence.
 * format_audio_error builds the library's own messages, inserting the payload as a device name or
 * as backend detail.
 */
#include "audio/audio_error.hpp"

#include <fmt/format.h>

namespace audio {

std::string_view host_error_standard_text(HostErrorKind kind) {
    switch (kind) {
        case HostErrorKind::DeviceBusy:
            return "The requested device is temporarily busy. Another application or stream may be "
                   "using it.";
        case HostErrorKind::StreamRerouted:
            return "The audio route changed. The stream was automatically rerouted to a different "
                   "device.";
        case HostErrorKind::DeviceNotAvailable:
            return "The requested audio device is not available. It may have been disconnected.";
        case HostErrorKind::HostUnavailable:
            return "The requested audio host is not available. The subsystem or daemon may not be "
                   "installed or running.";
        case HostErrorKind::InvalidArgument:
            return "Invalid input or argument.";
        case HostErrorKind::PermissionDenied:
            return "Permission denied. Grant the required access and retry.";
        case HostErrorKind::RealtimeDenied:
            return "Real-time scheduling was refused for the audio thread. Audio may be subject to "
                   "increased latency or glitches under load.";
        case HostErrorKind::ResourceExhausted:
            return "An OS resource limit was reached. Freeing resources and retrying may succeed.";
        case HostErrorKind::StreamInvalidated:
            return "The stream configuration is no longer valid and must be rebuilt.";
        case HostErrorKind::UnsupportedConfig:
            return "The requested stream configuration is not supported by the device.";
        case HostErrorKind::UnsupportedOperation:
            return "The requested operation is not supported.";
        case HostErrorKind::BufferXrun:
            return "A buffer underrun or overrun occurred.";
        case HostErrorKind::BackendSpecific:
            return "The audio backend returned an unclassified error.";
        // Unspecified falls out of the switch to the generic sentence below, and so does any value
        // outside the listed enumerators.
        case HostErrorKind::Unspecified:
            break;
    }
    return "An error occurred.";
}

std::string display_text(const HostError& error) {
    // A message from the backend, such as the text an ALSA failure carries, wins over the standard
    // sentence; a message that is present but empty is still returned as is.
    if (error.message) return *error.message;
    return std::string(host_error_standard_text(error.kind));
}

std::string format_audio_error(const AudioError& error) {
    switch (error.kind) {
        case AudioErrorKind::NoSuchDevice:
            return fmt::format("no audio device named `{}` is available", error.payload);
        case AudioErrorKind::NoUsableConfig:
            return fmt::format("audio device `{}` offers no usable configuration", error.payload);
        // The payload is not used here, because this message names no device.
        case AudioErrorKind::ZeroQueueCapacity:
            return "audio queue capacity must be greater than zero";
        // Backend failures, and any unlisted kind, fall through to the generic form, where the
        // payload carries the backend's own text, e.g. "audio backend failure: Device or resource
        // busy".
        case AudioErrorKind::BackendFailure:
            break;
    }
    return fmt::format("audio backend failure: {}", error.payload);
}

}  // namespace audio
