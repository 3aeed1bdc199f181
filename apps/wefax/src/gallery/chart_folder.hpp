// The received-charts folder as a list, newest first, kept up to date by a thread of its own:
// charts saved while it is shown, files removed or renamed by others, the folder created late or
// taken away. The window only ever takes the latest list; it never touches the file system.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gallery/chart_name.hpp"
#include "shared/repaint.hpp"

namespace app {

// Which version of a file: a file rewritten in place gets a new thumbnail.
struct ChartFileKey {
    std::string file_name;  // the name's bytes as the folder holds them
    std::int64_t mtime_ns = 0;
    std::uint64_t size = 0;

    bool operator==(const ChartFileKey&) const = default;
};

struct ChartEntry {
    ChartFileKey key;
    std::optional<ChartName> name;  // none for a PNG the program did not name
    std::time_t time = 0;           // from the name, else the file's modification time
};

// Newest first: by time, then by the number of a name taken in the same second, then by name.
bool newer_first(const ChartEntry& a, const ChartEntry& b);

// Every PNG file of `folder` (".png" in any case; hidden files, which include the saver's
// temporary files, are left out), newest first. The error is the operating system's, with
// ENOENT for a missing folder.
std::expected<std::vector<ChartEntry>, std::error_code> list_chart_folder(
    const std::filesystem::path& folder);

struct ChartListing {
    enum class State : std::uint8_t { Reading, Ready, Missing, Failed };
    State state = State::Reading;
    std::vector<ChartEntry> entries;  // newest first; empty unless Ready
    std::string error;                // Failed: the operating system's text
    std::uint64_t generation = 0;     // one more for each list published
};

// The watching thread ("velmaris-wefax-folder"): lists the folder at once, then again whenever
// inotify reports a change in it; a missing folder is looked for every MISSING_RETRY, and the
// folder is listed again every RESCAN_INTERVAL whatever inotify says (events can be lost). Each
// new list is published and the window woken. Stopped and joined when destroyed.
class ChartFolderWatch {
  public:
    static constexpr std::chrono::milliseconds MISSING_RETRY{1000};
    static constexpr std::chrono::milliseconds RESCAN_INTERVAL{30000};
    // Changes are gathered this long after the first event before the folder is listed again.
    static constexpr std::chrono::milliseconds SETTLE{40};

    ChartFolderWatch(std::filesystem::path folder, std::shared_ptr<RepaintHandle> repaint);
    ChartFolderWatch(const ChartFolderWatch&) = delete;
    ChartFolderWatch& operator=(const ChartFolderWatch&) = delete;
    ~ChartFolderWatch();

    const std::filesystem::path& folder() const { return folder_; }
    // The latest list; Reading until the first is made. Any thread; never waits for a listing.
    std::shared_ptr<const ChartListing> latest() const;

  private:
    void run();
    void publish(ChartListing listing);

    std::filesystem::path folder_;
    std::shared_ptr<RepaintHandle> repaint_;
    int wake_fd_ = -1;  // an eventfd written to stop the thread
    mutable std::mutex mutex_;
    std::shared_ptr<const ChartListing> latest_;
    std::thread thread_;
};

}  // namespace app
