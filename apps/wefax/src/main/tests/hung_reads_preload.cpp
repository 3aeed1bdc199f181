// Loaded into the real program (LD_PRELOAD) for tests of a disk that never answers: every pread
// of the file named by WEFAX_TEST_HUNG_FILE (a canonical path) waits for ever. Other files read
// as usual.

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using PreadFn = ssize_t (*)(int, void*, size_t, off_t);

bool is_hung_file(int fd) {
    const char* hung = std::getenv("WEFAX_TEST_HUNG_FILE");
    if (hung == nullptr) return false;
    char link[PATH_MAX];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(proc.c_str(), link, sizeof link);
    return n > 0 && std::string(link, static_cast<std::size_t>(n)) == hung;
}

void hang_if_hung(int fd) {
    if (!is_hung_file(fd)) return;
    for (;;) ::sleep(1000);
}

}  // namespace

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    static const auto next = reinterpret_cast<PreadFn>(dlsym(RTLD_NEXT, "pread"));
    hang_if_hung(fd);
    return next(fd, buffer, count, offset);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
    static const auto next = reinterpret_cast<PreadFn>(dlsym(RTLD_NEXT, "pread64"));
    hang_if_hung(fd);
    return next(fd, buffer, count, offset);
}
