/*
 * Tests the shell log helpers: log_time_stamp formatting one moment in several time zones, and
 * log_line writing stamped lines to standard error and, once install_log_file has given it a
 * descriptor, to that file as well. ScopedTz swaps TZ for one scope. CapturedStderr points
 * descriptor 2 at a temporary file. stamped_message checks that a line starts with a stamp and
 * returns the text after it. Each test collects its output in files named by temp_path and reads
 * them back with read_file.
 */
#include "shell/log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sets TZ for its lifetime and puts back the earlier value, or unsets TZ if there was none. Each
// change is followed by tzset so the C library's local-time conversions see it. Copying is deleted
// because two copies would each restore on destruction.
class ScopedTz {
  public:
    explicit ScopedTz(const char* zone) {
        // The pointer from getenv may not survive the setenv below, so its text is copied into
        // saved_ first.
        if (const char* old = std::getenv("TZ")) {
            saved_ = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTz() {
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    ScopedTz(const ScopedTz&) = delete;
    ScopedTz& operator=(const ScopedTz&) = delete;

  private:
    // An empty optional means TZ was unset, which is kept apart from TZ set to an empty string.
    std::optional<std::string> saved_;
};

// Points standard error at a file for the lifetime of the object.
class CapturedStderr {
  public:
    // The dup keeps the real standard error so restore can put it back. After dup2, descriptor 2
    // refers to the file, so the descriptor from open is closed.
    explicit CapturedStderr(std::filesystem::path path) : path_(std::move(path)) {
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~CapturedStderr() { restore(); }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;
    std::string text() const { return read_file(path_); }
    // Calling this twice does nothing the second time, since saved_ becomes -1. The tests call it
    // before reading text(), so nothing more is written to the file and later test output goes to
    // the real standard error.
    void restore() {
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
    }

  private:
    std::filesystem::path path_;
    int saved_ = -1;
};

// The process id in the name keeps two runs of the test binary at the same time from sharing
// files.
std::filesystem::path temp_path(const char* name) {
    return std::filesystem::temp_directory_path() /
           (std::string("shell_log_test_") + std::to_string(::getpid()) + "_" + name);
}

// The message of a line that starts with a stamp and a blank, or nothing when the stamp is missing.
std::optional<std::string> stamped_message(std::string_view line) {
    // 'd' matches a digit, '+' matches either sign, and any other character must match exactly.
    // For example, "2026-02-28 22:05:09+00:00 first" yields "first". The size check comes first so
    // that line[i] stays in range.
    constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd+dd:dd ";
    if (line.size() < shape.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = line[i];
        const bool ok = shape[i] == 'd'   ? (c >= '0' && c <= '9')
                        : shape[i] == '+' ? (c == '+' || c == '-')
                                          : c == shape[i];
        if (!ok) {
            return std::nullopt;
        }
    }
    return std::string(line.substr(shape.size()));
}

TEST(LogTimeStamp, LocalZonesAndUnknownZoneFallBackToUtc) {
    // 2026-02-28 22:05:09 UTC
    constexpr std::time_t moment = 1772316309;
    struct Case {
        const char* zone;
        const char* stamp;
    };
    // Tokyo is 9 hours ahead, so 22:05:09 becomes 07:05:09 on the next day. The POSIX string
    // "<-0330>3:30" is 3:30 west of UTC, so the stamp reads 18:35:09-03:30. An unknown zone is
    // expected to give the UTC stamp.
    constexpr Case cases[] = {
        {"Asia/Tokyo", "2026-03-01 07:05:09+09:00"},
        {"UTC", "2026-02-28 22:05:09+00:00"},
        {"No/Such_Zone", "2026-02-28 22:05:09+00:00"},
        {"<-0330>3:30", "2026-02-28 18:35:09-03:30"},
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so TZ is restored before the next case sets its own zone.
        const ScopedTz tz(c.zone);
        EXPECT_EQ(shell::log_time_stamp(moment), c.stamp) << c.zone;
    }
}

// The log file slot is process-wide and set once, so the order of these two tests matters.
TEST(LogLine, WithoutLogFileEveryLineGoesToStandardErrorWithItsStamp) {
    const auto err_path = temp_path("stderr_only");
    CapturedStderr err(err_path);
    shell::log_line("first");
    // Only the first line of a multi-line message is expected to carry a stamp. "lines" must
    // appear as written.
    shell::log_line("two\nlines");
    err.restore();
    std::istringstream lines(err.text());
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(stamped_message(line), "first");
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(stamped_message(line), "two");
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "lines");
    EXPECT_FALSE(std::getline(lines, line));
    std::filesystem::remove(err_path);
}

TEST(LogLine, InstalledFileGetsEveryLineEvenWithStandardErrorClosed) {
    const auto log_path = temp_path("log");
    const auto other_path = temp_path("other");
    const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int other_fd =
        ::open(other_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(log_fd, 0);
    ASSERT_GE(other_fd, 0);

    // The second install is expected to be refused and its descriptor closed. fcntl on a closed
    // descriptor fails with EBADF.
    shell::install_log_file(log_fd);
    shell::install_log_file(other_fd);
    // The second file was closed and the first one kept.
    EXPECT_EQ(::fcntl(other_fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_NE(::fcntl(log_fd, F_GETFD), -1);

    {
        const auto err_path = temp_path("stderr");
        CapturedStderr err(err_path);
        shell::log_line("to both");
        err.restore();
        // The message follows the stamp and a blank.
        EXPECT_NE(err.text().find(" to both\n"), std::string::npos);
        std::filesystem::remove(err_path);
    }

    // With descriptor 2 closed, the line must still reach the installed file.
    const int saved_stderr = ::dup(STDERR_FILENO);
    ::close(STDERR_FILENO);
    shell::log_line("stderr is closed");
    ::dup2(saved_stderr, STDERR_FILENO);
    ::close(saved_stderr);

    std::istringstream lines(read_file(log_path));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(stamped_message(line), "to both");
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(stamped_message(line), "stderr is closed");
    EXPECT_FALSE(std::getline(lines, line));
    // No output may reach the refused file.
    EXPECT_TRUE(read_file(other_path).empty());

    std::filesystem::remove(log_path);
    std::filesystem::remove(other_path);
}

}  // namespace
