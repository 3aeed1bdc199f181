// Temporary folders, whole-file reads and captured standard error for the settings tests.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace app::testing {

// Binary mode, so "\r\n" and any other bytes come back exactly as stored.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Truncates and writes in binary, so the test text lands byte for byte.
inline void write_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class TempDir {
  public:
    // Adding the process id keeps separate test processes apart, and remove_all clears anything
    // left by an earlier run with the same id.
    explicit TempDir(const std::string& name)
        : path_(std::filesystem::temp_directory_path() /
                (name + "_" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        // Gives the owner full rights on the folder before removing it. Errors go into an error
        // code so that the destructor never throws.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Standard error pointed at a file while the object lives; the log writer's lines land there.
class CapturedStderr {
  public:
    explicit CapturedStderr(std::filesystem::path path) : path_(std::move(path)) {
        // Keeps a duplicate of the real standard error so the destructor can put it back.
        saved_ = ::dup(STDERR_FILENO);
        // Truncates the capture file, so each new capture starts empty even when it reuses the
        // same path.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~CapturedStderr() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;
    std::string text() const { return read_file(path_); }

  private:
    std::filesystem::path path_;
    int saved_ = -1;
};

// Counts occurrences that do not overlap, resuming the search just past each match.
inline std::size_t count_of(const std::string& text, std::string_view what) {
    std::size_t count = 0;
    for (std::size_t pos = text.find(what); pos != std::string::npos;
         pos = text.find(what, pos + what.size())) {
        ++count;
    }
    return count;
}

}  // namespace app::testing
