/*
 * Turns a WorkerError into its English text by dispatching on which alternative the variant holds:
 * audio and receiver errors go to their own formatters, a decode failure adds its block's
 * first-sample index, and a Wav error returns its stored text unchanged.
 */
#include "worker/worker_error.hpp"

#include <fmt/format.h>

#include "shell/overloaded.hpp"

namespace app {

using shell::Overloaded;

std::string format_worker_error(const WorkerError& error) {
    // std::visit needs a callable for every alternative, so a new WorkerError alternative without
    // a lambda here fails to compile.
    return std::visit(
        Overloaded{
            [](const WorkerError::Audio& e) { return audio::format_audio_error(e.error); },
            [](const WorkerError::ReceiverFailed& e) { return wefax::to_string(e.error); },
            [](const WorkerError::DecodeFailed& e) {
                return fmt::format("receive decoding failed at sample {}: {}", e.sample,
                                   wefax::to_string(e.error));
            },
            [](const WorkerError::RestartAfterOverrun&) {
                return std::string("reception could not be restarted after a capture overrun");
            },
            [](const WorkerError::Wav& e) { return e.text; },
            [](const WorkerError::Unavailable& e) {
                return fmt::format("{} state is unavailable", e.context);
            },
        },
        error.value);
}

}  // namespace app
