/*
 * Reads whole files into memory and creates temporary files next to a target path, using raw POSIX
 * descriptors. read_file calls read repeatedly until end of file and returns the bytes or the
 * errno it failed with. create_temporary_beside builds candidate names from the process id and a
 * shared counter, and tries them until an exclusive create succeeds.
 */
#include "shell/file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>

namespace shell {

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
    const auto last_error = [] { return std::error_code(errno, std::system_category()); };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    std::string bytes;
    struct stat info {};
    // The file size only sets the starting capacity. If fstat fails or reports size 0, as many
    // special files do, the reservation is skipped and the loop still reads to end of file.
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        bytes.reserve(static_cast<std::size_t>(info.st_size));
    }
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0) {
            // A read interrupted by a signal is retried instead of being reported.
            if (errno == EINTR) continue;
            // errno is captured before close, because close may overwrite it.
            const std::error_code error = last_error();
            ::close(fd);
            return std::unexpected(error);
        }
        if (count == 0) break;
        bytes.append(buffer.data(), static_cast<std::size_t>(count));
    }
    ::close(fd);
    return bytes;
}

std::expected<TemporaryFile, std::error_code> create_temporary_beside(
    const std::filesystem::path& target) {
    // Shared by every call in the process, so two calls never try the same name first.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        // For a target "/etc/app.conf" in process 1234 with the counter at 0, the name is
        // "/etc/.app.conf.1234-0.tmp".
        std::filesystem::path path =
            target.parent_path() / fmt::format(".{}.{}-{}.tmp", target.filename().string(),
                                               ::getpid(), counter.fetch_add(1));
        // O_EXCL makes the open fail with EEXIST when the name already exists, so an existing file
        // is never taken over. The 0666 mode is narrowed by the umask.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return TemporaryFile{std::move(path), fd};
        if (errno != EEXIST) return std::unexpected(std::error_code(errno, std::system_category()));
    }
    // If 100 names all collide, the result is EEXIST.
    return std::unexpected(std::error_code(EEXIST, std::system_category()));
}

}  // namespace shell
