/*
 * Lists a folder's PNG files newest first and keeps that list current from a thread of its own.
 * list_chart_folder reads the directory and stats each candidate into a ChartEntry, dating it from
 * the parsed chart name where there is one. ChartFolderWatch::run polls an inotify descriptor and
 * an eventfd: a change event, a timeout or a lost watch marks the listing dirty, and a dirty
 * listing is redone and handed to publish. A write to the eventfd from the destructor ends the
 * loop. publish swaps in a new shared listing under the mutex, which latest reads, and wakes the
 * window only when something changed.
 */
#include "gallery/chart_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace app {
namespace {

bool is_png_name(std::string_view name) {
    // A name shorter than five bytes cannot hold anything before ".png", and a leading dot drops
    // hidden and temporary files. Only ASCII letters are folded to lower case, so ".PnG" matches.
    if (name.size() < 5 || name.front() == '.') return false;
    std::string_view ext = name.substr(name.size() - 4);
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(ext[0]) == '.' && lower(ext[1]) == 'p' && lower(ext[2]) == 'n' &&
           lower(ext[3]) == 'g';
}

// Compares only the file keys, in order; lists of different lengths are unequal.
bool same_entries(const std::vector<ChartEntry>& a, const std::vector<ChartEntry>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const ChartEntry& x, const ChartEntry& y) { return x.key == y.key; });
}

constexpr std::uint32_t WATCHED_EVENTS = IN_CREATE | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM |
                                         IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                         IN_EXCL_UNLINK;

// Reads every pending event; a watch that went with its folder is forgotten.
void drain_events(int notify_fd, int& watch, std::array<char, 16 * 1024>& events) {
    ssize_t got = 0;
    while ((got = ::read(notify_fd, events.data(), events.size())) > 0) {
        // Each record is a fixed header followed by event.len name bytes, so the next record
        // starts at at + sizeof(inotify_event) + len.
        for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(got);) {
            inotify_event event{};
            std::memcpy(&event, events.data() + at, sizeof event);
            if (event.wd == watch && (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))) {
                // With IN_IGNORED the kernel has already removed the watch; otherwise it is
                // removed here.
                if ((event.mask & IN_IGNORED) == 0) ::inotify_rm_watch(notify_fd, watch);
                watch = -1;
            }
            at += sizeof(inotify_event) + event.len;
        }
    }
}

}  // namespace

bool newer_first(const ChartEntry& a, const ChartEntry& b) {
    if (a.time != b.time) return a.time > b.time;
    // An unparsed name counts as 0, below a plain chart name's 1, so at equal times "x-2.png"
    // sorts before "x.png", which sorts before a foreign PNG.
    const unsigned an = a.name ? a.name->number : 0;
    const unsigned bn = b.name ? b.name->number : 0;
    if (an != bn) return an > bn;
    return a.key.file_name > b.key.file_name;
}

std::expected<std::vector<ChartEntry>, std::error_code> list_chart_folder(
    const std::filesystem::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return std::unexpected(std::error_code(errno, std::system_category()));
    const int dir_fd = ::dirfd(dir);
    std::vector<ChartEntry> entries;
    // errno is cleared so that a nonzero value after the loop is taken as a readdir failure rather
    // than the end of the directory.
    errno = 0;
    while (const dirent* item = ::readdir(dir)) {
        const std::string_view name(item->d_name);
        if (!is_png_name(name)) continue;
        struct stat info {};
        // Gone since readdir, or not a file we could read: left out.
        if (::fstatat(dir_fd, item->d_name, &info, 0) != 0 || !S_ISREG(info.st_mode)) continue;
        ChartEntry entry;
        entry.key.file_name = std::string(name);
        entry.key.mtime_ns =
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
        entry.key.size = static_cast<std::uint64_t>(info.st_size);
        entry.name = parse_chart_name(name);
        // A PNG whose name does not parse is dated by its modification time instead.
        entry.time = entry.name ? entry.name->time : info.st_mtim.tv_sec;
        entries.push_back(std::move(entry));
    }
    const int read_error = errno;
    ::closedir(dir);
    if (read_error != 0)
        return std::unexpected(std::error_code(read_error, std::system_category()));
    std::sort(entries.begin(), entries.end(), newer_first);
    return entries;
}

ChartFolderWatch::ChartFolderWatch(std::filesystem::path folder,
                                   std::shared_ptr<RepaintHandle> repaint)
    : folder_(std::move(folder)),
      repaint_(std::move(repaint)),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      latest_(std::make_shared<const ChartListing>()) {
    // The thread starts last, after every member it reads has been built.
    thread_ = std::thread([this] { run(); });
}

ChartFolderWatch::~ChartFolderWatch() {
    const std::uint64_t one = 1;
    // One write to the eventfd makes it readable, which run's poll takes as the signal to stop.
    if (wake_fd_ >= 0) [[maybe_unused]]
        auto written = ::write(wake_fd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

std::shared_ptr<const ChartListing> ChartFolderWatch::latest() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

void ChartFolderWatch::publish(ChartListing listing) {
    {
        std::lock_guard lock(mutex_);
        const ChartListing& last = *latest_;
        // The first publish always goes out, because generation 0 means nothing has been published
        // yet; later identical listings are dropped so the window is not woken for nothing.
        if (last.generation != 0 && last.state == listing.state && last.error == listing.error &&
            same_entries(last.entries, listing.entries)) {
            return;
        }
        listing.generation = last.generation + 1;
        latest_ = std::make_shared<const ChartListing>(std::move(listing));
    }
    // The repaint is requested after the lock has been released.
    if (repaint_) repaint_->request_repaint();
}

// Watching thread.
void ChartFolderWatch::run() {
    // Thread names hold 15 bytes: "velmaris-wefax-" and no more.
    pthread_setname_np(pthread_self(), "velmaris-wefax-");
    const int notify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    int watch = -1;
    bool dirty = true;
    std::array<char, 16 * 1024> events{};
    for (;;) {
        // The watch is added again on every pass while it is missing, so a folder created late or
        // recreated is picked up.
        if (watch < 0 && notify_fd >= 0) {
            watch = ::inotify_add_watch(notify_fd, folder_.c_str(), WATCHED_EVENTS);
        }
        std::chrono::milliseconds wait = RESCAN_INTERVAL;
        if (dirty) {
            // The watch comes first, so that nothing saved between listing and watching is missed.
            ChartListing listing;
            if (auto entries = list_chart_folder(folder_)) {
                listing.state = ChartListing::State::Ready;
                listing.entries = std::move(*entries);
            } else if (entries.error() == std::errc::no_such_file_or_directory ||
                       entries.error() == std::errc::not_a_directory) {
                listing.state = ChartListing::State::Missing;
            } else {
                listing.state = ChartListing::State::Failed;
                listing.error = entries.error().message();
            }
            // A missing or unreadable folder is tried again after MISSING_RETRY instead of
            // RESCAN_INTERVAL.
            if (listing.state != ChartListing::State::Ready) wait = MISSING_RETRY;
            publish(std::move(listing));
            dirty = false;
        }
        // Without a watch no event will arrive, so the folder is listed at least every
        // MISSING_RETRY.
        if (watch < 0) wait = std::min(wait, MISSING_RETRY);

        std::array<pollfd, 2> fds{pollfd{wake_fd_, POLLIN, 0}, pollfd{notify_fd, POLLIN, 0}};
        const int ready =
            ::poll(fds.data(), notify_fd >= 0 ? 2 : 1, static_cast<int>(wait.count()));
        // A poll interrupted by a signal falls through with no revents set and is retried.
        if (ready < 0 && errno != EINTR) break;
        if ((fds[0].revents & POLLIN) != 0) break;
        // A timeout means a rescan or retry is due.
        if (ready == 0) {
            dirty = true;
            continue;
        }
        if ((fds[1].revents & POLLIN) == 0) continue;
        // Gather the burst (a save is a create and a rename) before listing again.
        drain_events(notify_fd, watch, events);
        pollfd stop{wake_fd_, POLLIN, 0};
        // Waits SETTLE for the stop signal; the timeout gives the rest of the burst time to
        // arrive, and the second drain then reads it.
        if (::poll(&stop, 1, static_cast<int>(SETTLE.count())) > 0) break;
        drain_events(notify_fd, watch, events);
        dirty = true;
    }
    if (notify_fd >= 0) ::close(notify_fd);
}

}  // namespace app
