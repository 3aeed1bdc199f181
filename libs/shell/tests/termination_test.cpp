// The termination signals in a child process of their own: each reaches the callback once, and
// the program is ended after the grace period or at a second signal.

#include "shell/termination.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>

namespace {

using namespace std::chrono_literals;

struct Watched {
    pid_t pid = -1;
    int callback_fd = -1;  // the signal numbers the callback saw, one byte each
};

Watched start_watched_child(std::chrono::milliseconds grace) {
    std::array<int, 2> ready{};
    std::array<int, 2> seen{};
    if (::pipe(ready.data()) != 0 || ::pipe(seen.data()) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::close(seen[0]);
        const int out = seen[1];
        const bool watching = shell::watch_termination_signals(
            [out](int number) {
                const auto byte = static_cast<unsigned char>(number);
                [[maybe_unused]] const auto n = ::write(out, &byte, 1);
            },
            grace);
        const unsigned char ok = watching ? 1 : 0;
        [[maybe_unused]] const auto n = ::write(ready[1], &ok, 1);
        while (true) ::pause();
    }
    ::close(ready[1]);
    ::close(seen[1]);
    unsigned char ok = 0;
    const bool started = ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
    if (!started) return {pid, -1};
    return {pid, seen[0]};
}

int read_byte(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return -1;
    unsigned char byte = 0;
    return ::read(fd, &byte, 1) == 1 ? byte : -1;
}

// The exit status, or -1 when the child has not ended within `timeout` (it is killed then).
int exit_status(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        ::usleep(10'000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TerminationSignals, EachReachesTheCallbackAndTheProgramEndsAfterTheGrace) {
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        const Watched child = start_watched_child(300ms);
        ASSERT_GE(child.callback_fd, 0) << number;
        ::kill(child.pid, number);
        EXPECT_EQ(read_byte(child.callback_fd, 10s), number);
        // A program that does not end by itself is ended, with the status of the signal.
        EXPECT_EQ(exit_status(child.pid, 20s), 128 + number);
        EXPECT_EQ(read_byte(child.callback_fd, 0ms), -1) << "the callback runs once";
        ::close(child.callback_fd);
    }
}

TEST(TerminationSignals, ASecondSignalEndsTheProgramAtOnce) {
    const Watched child = start_watched_child(std::chrono::hours(1));
    ASSERT_GE(child.callback_fd, 0);
    ::kill(child.pid, SIGTERM);
    ASSERT_EQ(read_byte(child.callback_fd, 10s), SIGTERM);
    ::kill(child.pid, SIGINT);
    EXPECT_EQ(exit_status(child.pid, 20s), 128 + SIGINT);
    ::close(child.callback_fd);
}

}  // namespace
