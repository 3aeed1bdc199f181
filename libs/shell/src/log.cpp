#include "shell/log.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace shell {
namespace {

// The process-wide log file: set at most once, never cleared; the mutex keeps lines from
// different threads whole inside the file.
struct LogFileSlot {
    std::atomic<int> fd{-1};
    std::mutex mutex;
};

LogFileSlot LOG_FILE;

void write_ignoring_errors(int fd, const std::string& text) {
    // A failed or short write loses this line only; nothing is retried or reported.
    [[maybe_unused]] const auto written = ::write(fd, text.data(), text.size());
}

}  // namespace

void install_log_file(int fd) {
    int expected = -1;
    if (fd < 0) {
        return;
    }
    if (!LOG_FILE.fd.compare_exchange_strong(expected, fd, std::memory_order_acq_rel)) {
        ::close(fd);
    }
}

std::string log_time_stamp(std::time_t when) {
    std::tm local{};
    // localtime_r falls back to UTC itself for an unknown TZ; gmtime_r covers a failed conversion.
    if (::localtime_r(&when, &local) == nullptr) {
        ::gmtime_r(&when, &local);
        local.tm_gmtoff = 0;
    }
    const long offset_minutes = local.tm_gmtoff / 60;
    const char sign = offset_minutes < 0 ? '-' : '+';
    const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}{}{:02}:{:02}", local.tm_year + 1900,
                       local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                       sign, magnitude / 60, magnitude % 60);
}

void log_line(std::string_view message) {
    // The stamp is made before the lock so that the critical section is a single write.
    std::string line = log_time_stamp(std::time(nullptr));
    line.reserve(line.size() + message.size() + 2);
    line += ' ';
    line += message;
    line += '\n';
    write_ignoring_errors(STDERR_FILENO, line);
    const int fd = LOG_FILE.fd.load(std::memory_order_acquire);
    if (fd >= 0) {
        const std::lock_guard lock(LOG_FILE.mutex);
        write_ignoring_errors(fd, line);
    }
}

}  // namespace shell
