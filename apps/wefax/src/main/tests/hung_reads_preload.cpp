// Loaded into the real program (LD_PRELOAD) for tests of a disk that never answers: every pread
// of the file named by WEFAX_TEST_HUNG_FILE (a canonical path) waits for ever. For tests of a
// slow one, the reads and preads of WEFAX_TEST_SLOW_FILE come at WEFAX_TEST_SLOW_BYTES_PER_S bytes
// a second. Other files read as usual.

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using PreadFn = ssize_t (*)(int, void*, size_t, off_t);

bool is_file(int fd, const char* variable) {
    const char* wanted = std::getenv(variable);
    if (wanted == nullptr) return false;
    char link[PATH_MAX];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(proc.c_str(), link, sizeof link);
    return n > 0 && std::string(link, static_cast<std::size_t>(n)) == wanted;
}

void hang_if_hung(int fd, size_t count) {
    if (is_file(fd, "WEFAX_TEST_SLOW_FILE")) {
        const char* rate = std::getenv("WEFAX_TEST_SLOW_BYTES_PER_S");
        const double per_second = rate != nullptr ? std::strtod(rate, nullptr) : 0.0;
        if (per_second > 0.0) {
            ::usleep(static_cast<useconds_t>(static_cast<double>(count) / per_second * 1e6));
        }
    }
    if (!is_file(fd, "WEFAX_TEST_HUNG_FILE")) return;
    for (;;) ::sleep(1000);
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    using ReadFn = ssize_t (*)(int, void*, size_t);
    static const auto next = reinterpret_cast<ReadFn>(dlsym(RTLD_NEXT, "read"));
    hang_if_hung(fd, count);
    return next(fd, buffer, count);
}

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    static const auto next = reinterpret_cast<PreadFn>(dlsym(RTLD_NEXT, "pread"));
    hang_if_hung(fd, count);
    return next(fd, buffer, count, offset);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
    static const auto next = reinterpret_cast<PreadFn>(dlsym(RTLD_NEXT, "pread64"));
    hang_if_hung(fd, count);
    return next(fd, buffer, count, offset);
}
