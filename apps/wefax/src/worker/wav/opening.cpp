#include "worker/wav/opening.hpp"

#include <mutex>
#include <thread>
#include <utility>

#include "worker/lifecycle.hpp"

namespace app {

struct WavOpening::Shared {
    std::mutex mutex;
    std::optional<Outcome> outcome;
};

WavOpening::WavOpening(std::filesystem::path path, std::shared_ptr<Shared> shared)
    : path_(std::move(path)), shared_(std::move(shared)) {}

WavOpening WavOpening::start(std::filesystem::path path, std::shared_ptr<RepaintHandle> repaint) {
    auto shared = std::make_shared<Shared>();
    std::optional<std::thread> thread =
        try_start_thread([path, shared, repaint = std::move(repaint)] {
            name_current_thread(OPEN_THREAD_NAME);
            Outcome outcome = WavReader::open(path);
            {
                const std::lock_guard lock(shared->mutex);
                shared->outcome.emplace(std::move(outcome));
            }
            // An opening the window has let go of is closed here, with the last reference.
            if (repaint) repaint->request_repaint();
        });
    if (thread) {
        // Not joined: a read that never returns must not hold up the window or its closing.
        thread->detach();
    } else {
        shared->outcome.emplace(
            std::unexpected(WorkerError{WorkerError::Unavailable{"file opening"}}));
    }
    return WavOpening(std::move(path), std::move(shared));
}

std::optional<WavOpening::Outcome> WavOpening::take() {
    if (!shared_) return std::nullopt;
    const std::lock_guard lock(shared_->mutex);
    return std::exchange(shared_->outcome, std::nullopt);
}

}  // namespace app
