#pragma once
// The error value of the reception workers. It carries its payload, not its text: the text is
// made by format_worker_error only where the error is shown or logged.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "audio/audio_error.hpp"
#include "wefax/error.hpp"

namespace app {

struct WorkerError {
    // Capture could not start, or the devices could not be listed.
    struct Audio {
        audio::AudioError error;
        bool operator==(const Audio&) const = default;
    };
    // Building or rebuilding a receiver, or the format selection of a Start request.
    struct ReceiverFailed {
        wefax::ReceiverError error;
        bool operator==(const ReceiverFailed&) const = default;
    };
    // Decoding a block; `sample` is the absolute index of the block's first sample.
    struct DecodeFailed {
        std::uint64_t sample = 0;
        wefax::ReceiverError error;
        bool operator==(const DecodeFailed&) const = default;
    };
    struct RestartAfterOverrun {
        bool operator==(const RestartAfterOverrun&) const = default;
    };
    // Opening a WAV recording; the text is shown as it is.
    struct Wav {
        std::string text;
        bool operator==(const Wav&) const = default;
    };
    // A worker thread could not be started; `context` names what is missing.
    struct Unavailable {
        std::string_view context;
        bool operator==(const Unavailable&) const = default;
    };

    // Alternatives in tag order 0 to 5.
    std::variant<Audio, ReceiverFailed, DecodeFailed, RestartAfterOverrun, Wav, Unavailable> value;

    std::size_t tag() const { return value.index(); }
    bool operator==(const WorkerError&) const = default;
};

// The English text of the error, with its payload filled in. Never fails.
std::string format_worker_error(const WorkerError& error);

}  // namespace app
