// The running window's socket beside its instance lock: a later start of the program hands it a
// recording to open as if it had been dropped, or only asks it to come to the front.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shared/repaint.hpp"

namespace app {

// What a later start asks of the running window; no recording: only to come to the front.
struct InstanceRequest {
    std::optional<std::string> recording;  // an absolute path, raw bytes

    bool operator==(const InstanceRequest&) const = default;
};

// The socket beside a lock file: its name with ".lock" replaced by ".sock".
std::string instance_socket_path(std::string_view lock_path);

// Listens on the socket for as long as it lives. Only connections of this user are heard, and
// what they send is only ever taken as a path to open.
class InstanceListener {
  public:
    // Binds a fresh socket at `path`, removing what a copy that crashed left there; the caller
    // holds the instance lock, so no running copy listens there. The error names the system's
    // reason.
    static std::expected<std::unique_ptr<InstanceListener>, std::string> create(std::string path);
    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;
    // Stops listening and removes the socket.
    ~InstanceListener();

    // Starts taking requests on a thread of its own; `repaint` wakes the window for each.
    void serve(std::shared_ptr<RepaintHandle> repaint);
    // The requests that arrived since the last call, in order. Main thread.
    std::vector<InstanceRequest> take_requests();

  private:
    InstanceListener(std::string path, int socket_fd, int wake_read, int wake_write);
    void run(const std::shared_ptr<RepaintHandle>& repaint);
    void answer(int connection, const std::shared_ptr<RepaintHandle>& repaint);

    std::string path_;
    int socket_fd_;
    int wake_read_;
    int wake_write_;
    std::mutex mutex_;
    std::vector<InstanceRequest> requests_;
    std::thread thread_;
};

// Hands `request` to the copy listening at `socket_path` and waits for it to confirm that it
// took the request; the error names the system's reason.
std::expected<void, std::string> send_instance_request(const std::string& socket_path,
                                                       const InstanceRequest& request);

}  // namespace app
