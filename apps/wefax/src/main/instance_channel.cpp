/*
 * Carries requests between copies of the program over a Unix stream socket, each tagged by its
 * first byte. A later start connects, writes 'O' and an absolute path or a lone 'R', shuts its
 * writing side and waits for a one-byte reply. The listener's own thread accepts one connection at
 * a time, checks the peer's user id, reads to end of stream, parses the message, queues the
 * request under the mutex, wakes the window and replies. The main thread drains the queue with
 * take_requests. A byte on a pipe ends the thread's poll, so the destructor can join it before
 * closing the descriptors and removing the socket file.
 */
#include "main/instance_channel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace app {
namespace {

// Longer than any path the system opens; a sender that goes past it is not heard.
constexpr std::size_t MAX_MESSAGE = 64 * 1024;
// Message tags: 'O' followed by a path to open, 'R' alone to come to the front; TAKEN is the
// listener's one-byte reply once the request is queued.
constexpr char OPEN = 'O';
constexpr char RAISE = 'R';
constexpr char TAKEN = 'k';

std::string system_text(int code) { return std::strerror(code); }

// sun_path needs room for the path plus the terminating NUL that the zeroed struct already holds,
// so a path that fills the whole array is refused, as is an empty one.
std::optional<sockaddr_un> socket_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) return std::nullopt;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

// A connection that stalls cannot hold either side for long.
void set_timeouts(int fd, int seconds) {
    const timeval limit{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// Loops because send may write only part of the bytes. MSG_NOSIGNAL turns a closed peer into an
// error instead of SIGPIPE, and a zero-byte write counts as failure so the loop cannot spin.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The message a sender wrote before closing its side; none when it is too long or fails.
std::optional<std::string> read_message(int fd) {
    // Reads until the sender shuts its side (recv returns 0). A receive timeout shows as recv < 0
    // and gives none.
    std::string message;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return message;
        message.append(buffer, static_cast<std::size_t>(got));
        // The check follows the append, so a message of exactly MAX_MESSAGE bytes is kept and one
        // byte more is refused.
        if (message.size() > MAX_MESSAGE) return std::nullopt;
    }
}

// "R" alone asks to come to the front. Otherwise there must be an 'O' and at least one path byte:
// "O/a/b.wav" gives recording "/a/b.wav", while "O" and "Oa.wav" are refused. The size check makes
// path.front() valid.
std::optional<InstanceRequest> parse_request(std::string_view message) {
    if (message == std::string_view(&RAISE, 1)) return InstanceRequest{};
    if (message.size() < 2 || message.front() != OPEN) return std::nullopt;
    const std::string_view path = message.substr(1);
    // Only an absolute path of the file system: no NUL byte can be part of one.
    if (path.front() != '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
    return InstanceRequest{std::string(path)};
}

}  // namespace

// "x/y.lock" becomes "x/y.sock", and a name without ".lock", such as "x/y", becomes "x/y.sock".
std::string instance_socket_path(std::string_view lock_path) {
    std::string path(lock_path);
    if (path.ends_with(".lock")) path.resize(path.size() - 5);
    return path + ".sock";
}

std::expected<std::unique_ptr<InstanceListener>, std::string> InstanceListener::create(
    std::string path) {
    const auto address = socket_address(path);
    if (!address) return std::unexpected(system_text(ENAMETOOLONG));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(system_text(errno));
    // The lock holder alone binds here, so whatever is at the path was left by a copy that ended
    // without removing it.
    ::unlink(path.c_str());
    // Only the owner may connect, wherever the folder is (TMPDIR, /tmp). The mask is the
    // process's: this runs at start-up, before any other thread creates files.
    const mode_t old_mask = ::umask(0077);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    // Saved at once, so that umask and the later steps cannot change the reason that is reported.
    const int bind_error = errno;
    ::umask(old_mask);
    int wake[2] = {-1, -1};
    // The steps short-circuit, so each runs only after the previous one succeeded. The code
    // reported is bind's if bind failed, else listen's or pipe2's errno, and the socket file is
    // removed only when this call's bind created it.
    if (bound != 0 || ::listen(fd, 8) != 0 || ::pipe2(wake, O_CLOEXEC) != 0) {
        const int code = bound != 0 ? bind_error : errno;
        ::close(fd);
        if (bound == 0) ::unlink(path.c_str());
        return std::unexpected(system_text(code));
    }
    return std::unique_ptr<InstanceListener>(
        new InstanceListener(std::move(path), fd, wake[0], wake[1]));
}

InstanceListener::InstanceListener(std::string path, int socket_fd, int wake_read, int wake_write)
    : path_(std::move(path)),
      socket_fd_(socket_fd),
      wake_read_(wake_read),
      wake_write_(wake_write) {}

InstanceListener::~InstanceListener() {
    if (thread_.joinable()) {
        const char stop = 0;
        // The byte makes the thread's poll report the wake pipe and return. Joining before any
        // close keeps the thread from polling descriptors that are already closed.
        while (::write(wake_write_, &stop, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    ::unlink(path_.c_str());
    ::close(socket_fd_);
    ::close(wake_read_);
    ::close(wake_write_);
}

void InstanceListener::serve(std::shared_ptr<RepaintHandle> repaint) {
    // A second call while the thread runs does nothing. The lambda owns its copy of the handle, so
    // the handle lives as long as the thread.
    if (thread_.joinable()) return;
    thread_ = std::thread([this, repaint = std::move(repaint)] { run(repaint); });
}

std::vector<InstanceRequest> InstanceListener::take_requests() {
    const std::lock_guard lock(mutex_);
    // Swaps in an empty vector under the lock, so each request is returned once, in arrival order.
    return std::exchange(requests_, {});
}

// The listener's own thread.
void InstanceListener::run(const std::shared_ptr<RepaintHandle>& repaint) {
    for (;;) {
        pollfd watched[2] = {{socket_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
        // Waits with no timeout. Any event on the wake pipe, including its write end closing, ends
        // the thread, and so does a poll error other than EINTR; after that no more requests are
        // taken.
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (watched[1].revents != 0) return;
        if ((watched[0].revents & POLLIN) == 0) continue;
        const int connection = ::accept4(socket_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        answer(connection, repaint);
        ::close(connection);
    }
}

void InstanceListener::answer(int connection, const std::shared_ptr<RepaintHandle>& repaint) {
    ucred peer{};
    socklen_t length = sizeof peer;
    // SO_PEERCRED gives the connecting process's credentials. A connection from another user id is
    // closed without a reply, which the sender sees as a missing TAKEN.
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        peer.uid != ::geteuid()) {
        return;
    }
    // With two-second limits, a sender that never shuts its side can hold up the listener, which
    // answers one connection at a time, only that long per read.
    set_timeouts(connection, 2);
    const auto message = read_message(connection);
    if (!message) return;
    const auto request = parse_request(*message);
    if (!request) return;
    {
        const std::lock_guard lock(mutex_);
        // Queued before the wake-up and the reply, so a take_requests call after the sender sees
        // TAKEN already returns it.
        requests_.push_back(*request);
    }
    if (repaint) repaint->request_repaint();
    write_all(connection, std::string_view(&TAKEN, 1));
}

std::expected<void, std::string> send_instance_request(const std::string& socket_path,
                                                       const InstanceRequest& request) {
    const auto address = socket_address(socket_path);
    if (!address) return std::unexpected(system_text(ENAMETOOLONG));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(system_text(errno));
    set_timeouts(fd, 10);
    std::expected<void, std::string> result;
    // A recording "/a/b.wav" is sent as "O/a/b.wav", and no recording as "R".
    const std::string message =
        request.recording ? std::string(1, OPEN) + *request.recording : std::string(1, RAISE);
    char reply = 0;
    // shutdown(SHUT_WR) marks the end of the message, which the listener's read_message waits for.
    // A failed connect, write or shutdown reports the system's errno.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        !write_all(fd, message) || ::shutdown(fd, SHUT_WR) != 0) {
        result = std::unexpected(system_text(errno));
    } else if (::recv(fd, &reply, 1, 0) != 1 || reply != TAKEN) {
        result = std::unexpected(std::string("the running copy did not take the request"));
    }
    ::close(fd);
    return result;
}

}  // namespace app
