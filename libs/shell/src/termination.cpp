/*
 * Turns SIGTERM, SIGINT and SIGHUP into a shutdown with a deadline. The handler only writes the
 * signal's number as one byte into a non-blocking pipe. A detached thread reads that pipe outside
 * signal context, logs the first signal, calls the caller's callback and then waits up to the
 * grace period for another signal. Whether a second signal arrives or the wait runs out, the
 * thread ends the process with _exit and status 128 plus the deciding signal's number.
 */
#include "shell/termination.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>
#include <thread>

#include "shell/log.hpp"

namespace shell {
namespace {

// Each of these gets the same handler; every other signal keeps its disposition.
constexpr std::array WATCHED = {SIGTERM, SIGINT, SIGHUP};

// The handler's only work: the signal's number into a pipe the watch thread reads.
int SIGNAL_PIPE_WRITE = -1;

extern "C" void on_termination_signal(int number) {
    // The write may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    // The write end is non-blocking, so a full pipe makes this write fail and drops the byte
    // instead of stalling the handler.
    [[maybe_unused]] const auto written = ::write(SIGNAL_PIPE_WRITE, &byte, 1);
    errno = saved;
}

// The next signal's number; -1 when the wait ran out (or failed), at most `timeout_ms` later
// (-1: no limit).
int next_signal(int fd, int timeout_ms) {
    while (true) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        // Zero means the timeout passed; a negative result other than EINTR is a failure.
        if (ready <= 0) return -1;
        unsigned char byte = 0;
        const auto n = ::read(fd, &byte, 1);
        if (n == 1) return byte;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A read of zero bytes means every write end is closed.
        return -1;
    }
}

const char* signal_name(int number) {
    switch (number) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

}  // namespace

bool watch_termination_signals(std::function<void(int)> on_signal,
                               std::chrono::milliseconds grace) {
    std::array<int, 2> fds{};
    // O_CLOEXEC keeps both ends out of any program this process executes.
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) return false;
    // A handler must never block on a full pipe.
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    // Set before any handler is installed, so no handler writes to -1 once the watch has
    // succeeded.
    SIGNAL_PIPE_WRITE = fds[1];
    try {
        std::thread([read_fd = fds[0], on_signal = std::move(on_signal), grace] {
            const int first = next_signal(read_fd, -1);
            if (first < 0) return;
            log_line(fmt::format("{} received: closing", signal_name(first)));
            on_signal(first);
            // Example: SIGTERM (15) with no second signal inside the grace period exits with 143;
            // a SIGINT (2) inside it exits with 130.
            const int second = next_signal(read_fd, static_cast<int>(grace.count()));
            log_line(second < 0
                         ? fmt::format("still running {} ms after {}: ending now", grace.count(),
                                       signal_name(first))
                         : fmt::format("{} received again: ending now", signal_name(second)));
            ::_exit(128 + (second < 0 ? first : second));
        }).detach();
    } catch (const std::system_error&) {
        ::close(fds[0]);
        ::close(fds[1]);
        SIGNAL_PIPE_WRITE = -1;
        return false;
    }
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets most system calls interrupted by these signals resume instead of failing
    // with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int number : WATCHED) ::sigaction(number, &action, nullptr);
    return true;
}

}  // namespace shell
