// The window's line to the desktop environment: reception state, file manager and browser.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "shell/session_bus.hpp"

namespace shell {

// A question put to the desktop's file chooser: it runs by itself, and the window looks for the
// answer once a frame. Releasing it closes a chooser still open.
class FileRequest {
  public:
    virtual ~FileRequest() = default;
    // The answer once there is one (given once), else none.
    virtual std::optional<ChosenFile> poll() = 0;
};

class Desktop {
  public:
    virtual ~Desktop() = default;
    // Told true while a reception is in progress.
    virtual void set_receiving(bool receiving) = 0;
    virtual std::expected<void, std::error_code> open_folder(
        const std::filesystem::path& folder) = 0;
    virtual std::expected<void, std::error_code> open_url(std::string_view url) = 0;
    // A desktop notification; fails when no notification can be handed on.
    virtual std::expected<void, std::string> notify(std::string_view summary,
                                                    std::string_view body) = 0;
    // Asks the desktop's own file chooser; none when the desktop has none to ask (the window then
    // draws its own), as the answer Unavailable does.
    virtual std::unique_ptr<FileRequest> choose_file(const FileChoice& choice) = 0;
};

// Hands folders and addresses to "xdg-open" and notifications to the session bus's notification
// service; the reception state means nothing to it.
class XdgDesktop final : public Desktop {
  public:
    void set_receiving(bool receiving) override;
    std::expected<void, std::error_code> open_folder(const std::filesystem::path& folder) override;
    std::expected<void, std::error_code> open_url(std::string_view url) override;
    // Connects to the session bus at the first notification, and again after the bus went away.
    std::expected<void, std::string> notify(std::string_view summary,
                                            std::string_view body) override;
    // The file chooser portal over the session bus, from a thread of the request's own.
    std::unique_ptr<FileRequest> choose_file(const FileChoice& choice) override;

  private:
    std::optional<SessionBus> bus_;
};

// Starts "xdg-open" from the PATH with `argument` as its only argument (no shell involved) and the
// standard streams on /dev/null. Succeeds once the command is running; only a failure to start it
// is reported. A detached thread reaps the child.
std::expected<void, std::error_code> xdg_open(std::string_view argument);

// Waits for the child to end so that it leaves no zombie behind; its status is of no interest.
void reap_child(pid_t child);

}  // namespace shell
