// The window's line to the desktop environment: reception state, file manager and browser.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace shell {

class Desktop {
  public:
    virtual ~Desktop() = default;
    // Told true while a reception is in progress.
    virtual void set_receiving(bool receiving) = 0;
    virtual std::expected<void, std::error_code> open_folder(
        const std::filesystem::path& folder) = 0;
    virtual std::expected<void, std::error_code> open_url(std::string_view url) = 0;
};

// Hands folders and addresses to "xdg-open"; the reception state means nothing to it.
class XdgDesktop final : public Desktop {
  public:
    void set_receiving(bool receiving) override;
    std::expected<void, std::error_code> open_folder(const std::filesystem::path& folder) override;
    std::expected<void, std::error_code> open_url(std::string_view url) override;
};

// Starts "xdg-open" from the PATH with `argument` as its only argument (no shell involved) and the
// standard streams on /dev/null. Succeeds once the command is running; only a failure to start it
// is reported. A detached thread reaps the child.
std::expected<void, std::error_code> xdg_open(std::string_view argument);

// Waits for the child to end so that it leaves no zombie behind; its status is of no interest.
void reap_child(pid_t child);

}  // namespace shell
