/*
 * Holds the reads of one chosen file by defining pread and pread64 for the whole process. A read
 * of that file waits on a shared condition variable until the SlowDisk is released or destroyed,
 * or until its give-up time passes. It then goes on to the next definition found through dlsym, as
 * every other read does at once. All state is file-scope and guarded by one mutex, with an atomic
 * flag read first so that reads skip the lock while nothing is armed.
 */
#include "worker/tests/support/slow_disk.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

namespace {

std::atomic<bool> armed{false};
std::mutex mutex;
std::condition_variable changed;
std::string slow_file;  // canonical
std::chrono::milliseconds give_up_after{0};
int held_reads = 0;
bool read_gave_up = false;

using PreadFn = ssize_t (*)(int, void*, size_t, off_t);

// RTLD_NEXT skips this object's own definitions, so the wrappers reach the next pread instead of
// calling themselves.
PreadFn real(const char* name) { return reinterpret_cast<PreadFn>(dlsym(RTLD_NEXT, name)); }

bool is_slow_file(int fd) {
    char link[PATH_MAX];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(proc.c_str(), link, sizeof link);
    return n > 0 && std::string(link, static_cast<std::size_t>(n)) == slow_file;
}

void hold_if_slow(int fd) {
    if (!armed.load()) return;
    std::unique_lock lock(mutex);
    // Checked again under the lock, since release() may have run after the unlocked check.
    if (!armed.load() || !is_slow_file(fd)) return;
    ++held_reads;
    changed.notify_all();
    // wait_for with a predicate returns false only when the time ran out with the file still
    // armed.
    if (!changed.wait_for(lock, give_up_after, [] { return !armed.load(); })) read_gave_up = true;
    --held_reads;
    changed.notify_all();
}

}  // namespace

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    // Resolved once, on the first call.
    static const PreadFn next = real("pread");
    hold_if_slow(fd);
    return next(fd, buffer, count, offset);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
    static const PreadFn next = real("pread64");
    hold_if_slow(fd);
    return next(fd, buffer, count, offset);
}

namespace app::testing {

SlowDisk::SlowDisk(const std::filesystem::path& file, std::chrono::milliseconds give_up) {
    const std::lock_guard lock(mutex);
    slow_file = std::filesystem::weakly_canonical(file).string();
    give_up_after = give_up;
    read_gave_up = false;
    armed.store(true);
}

SlowDisk::~SlowDisk() { release(); }

void SlowDisk::release() {
    const std::lock_guard lock(mutex);
    armed.store(false);
    changed.notify_all();
}

bool SlowDisk::wait_for_held_read(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [] { return held_reads > 0; });
}

int SlowDisk::held() const {
    const std::lock_guard lock(mutex);
    return held_reads;
}

bool SlowDisk::gave_up() const {
    const std::lock_guard lock(mutex);
    return read_gave_up;
}

// The error_code overload turns a descriptor closed during the walk into an empty path instead of
// an exception.
int open_descriptors(const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    int count = 0;
    const std::string wanted = fs::weakly_canonical(file).string();
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error).string() == wanted) ++count;
    }
    return count;
}

}  // namespace app::testing
