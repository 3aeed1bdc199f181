#pragma once
// Opening a recording away from the window's thread: the open, the header walk and libsndfile's
// check all read the file, and a slow or hung disk must not stop the window from drawing. The
// window starts an opening, looks for its outcome once a frame and lets go of it when it no
// longer wants it (a newer recording, the window closing): an opening is never waited for.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "shared/repaint.hpp"
#include "worker/wav/wav_reader.hpp"
#include "worker/worker_error.hpp"

namespace app {

inline constexpr std::string_view OPEN_THREAD_NAME = "velmaris-wefax-open";

class WavOpening {
  public:
    using Outcome = std::expected<WavReader, WorkerError>;

    // Opens `path` on a thread of its own, which asks `repaint` for a frame when it is done.
    // When no thread can be started the outcome is `Unavailable("file opening")` at once.
    static WavOpening start(std::filesystem::path path, std::shared_ptr<RepaintHandle> repaint);

    WavOpening(WavOpening&&) noexcept = default;
    WavOpening& operator=(WavOpening&&) noexcept = default;
    WavOpening(const WavOpening&) = delete;
    WavOpening& operator=(const WavOpening&) = delete;
    // Lets go without waiting: an open still under way ends on its own thread, which then
    // closes the file.
    ~WavOpening() = default;

    const std::filesystem::path& path() const { return path_; }
    // The reader or the refusal, once; none while the open is under way.
    std::optional<Outcome> take();

    struct Shared;

  private:
    WavOpening(std::filesystem::path path, std::shared_ptr<Shared> shared);

    std::filesystem::path path_;
    std::shared_ptr<Shared> shared_;  // shared with the opening thread until it ends
};

}  // namespace app
