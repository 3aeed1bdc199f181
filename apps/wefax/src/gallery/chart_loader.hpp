// Decoding the folder's PNG files off the window thread: thumbnails for the charts on screen and
// whole charts for the viewer. The window says each frame which thumbnails it wants, most wanted
// first; the workers take the most wanted first and hand back what they made through one
// channel, which the window empties at its own pace.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "gallery/chart_folder.hpp"
#include "gallery/png_reader.hpp"
#include "shared/repaint.hpp"

namespace app {

struct ThumbnailResult {
    ChartFileKey key;
    std::expected<GreyImage, std::string> image;  // the error says why the file is unreadable
};

struct ChartResult {
    std::uint64_t ticket = 0;  // as load_chart gave it
    ChartFileKey key;
    std::expected<GreyImage, std::string> image;
};

using LoadResult = std::variant<ThumbnailResult, ChartResult>;

class ChartLoader {
  public:
    static constexpr unsigned DEFAULT_THREADS = 2;

    ChartLoader(std::filesystem::path folder, std::shared_ptr<RepaintHandle> repaint,
                unsigned threads = DEFAULT_THREADS, PngLimits limits = {});
    ChartLoader(const ChartLoader&) = delete;
    ChartLoader& operator=(const ChartLoader&) = delete;
    // Stops the workers after the files they are reading; nothing else is read.
    ~ChartLoader();

    // Replaces the thumbnails still waiting with `keys`, the most wanted first. A key being read,
    // or read and not yet taken, is not read again. Main thread.
    void want_thumbnails(std::vector<ChartFileKey> keys);
    // Reads the whole chart before any thumbnail; an earlier chart not yet begun is dropped. The
    // ticket comes back with the result. Main thread.
    std::uint64_t load_chart(ChartFileKey key);
    // Up to `max` results in the order they were made. Main thread; never waits.
    std::vector<LoadResult> take_results(std::size_t max);
    // Thumbnails waiting to be read, and results not yet taken (for tests and the benchmark).
    std::size_t waiting() const;
    std::size_t ready() const;

  private:
    void work();

    std::filesystem::path folder_;
    std::shared_ptr<RepaintHandle> repaint_;
    PngLimits limits_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::vector<ChartFileKey> wanted_;  // the most wanted last, so that workers pop the back
    std::vector<ChartFileKey> reading_;
    std::optional<ChartFileKey> chart_;
    std::uint64_t chart_ticket_ = 0;
    std::deque<LoadResult> results_;
    std::vector<std::thread> threads_;
};

}  // namespace app
