#include "shell/desktop.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "shell/process.hpp"

namespace shell {
namespace {

// Frees the spawn file actions however xdg_open leaves.
class SpawnFileActions {
  public:
    SpawnFileActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

// The child gets back the default action of every signal this process changed for itself (a
// file-size limit it ignores, for one); dispositions inherited from the parent pass on.
class SpawnAttributes {
  public:
    SpawnAttributes() {
        ::posix_spawnattr_init(&attributes_);
        const sigset_t own = own_signal_changes();
        ::posix_spawnattr_setsigdefault(&attributes_, &own);
        ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    const posix_spawnattr_t* get() const { return &attributes_; }

  private:
    posix_spawnattr_t attributes_;
};

// The portal's question on a thread of its own, which owns its own connection to the bus.
class PortalRequest final : public FileRequest {
  public:
    explicit PortalRequest(FileChoice choice)
        : thread_([this, choice = std::move(choice)] {
              auto bus = SessionBus::connect_to_session();
              ChosenFile answer = bus ? bus->choose_file(choice, stop_)
                                      : ChosenFile{ChosenFile::Kind::Unavailable, bus.error()};
              const std::lock_guard lock(mutex_);
              answer_ = std::move(answer);
          }) {}
    PortalRequest(const PortalRequest&) = delete;
    PortalRequest& operator=(const PortalRequest&) = delete;
    ~PortalRequest() override {
        stop_.store(true);
        thread_.join();
    }

    std::optional<ChosenFile> poll() override {
        const std::lock_guard lock(mutex_);
        return std::exchange(answer_, std::nullopt);
    }

  private:
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::optional<ChosenFile> answer_;
    std::thread thread_;  // last: it starts once the rest exists
};

}  // namespace

std::unique_ptr<FileRequest> XdgDesktop::choose_file(const FileChoice& choice) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') return nullptr;
    try {
        return std::make_unique<PortalRequest>(choice);
    } catch (const std::system_error&) {
        return nullptr;  // no thread to spare: the window's own chooser serves
    }
}

void XdgDesktop::set_receiving(bool /*receiving*/) {}

std::expected<void, std::error_code> XdgDesktop::open_folder(const std::filesystem::path& folder) {
    return xdg_open(folder.native());
}

std::expected<void, std::error_code> XdgDesktop::open_url(std::string_view url) {
    return xdg_open(url);
}

std::expected<void, std::string> XdgDesktop::notify(std::string_view summary,
                                                    std::string_view body) {
    if (!bus_) {
        auto connected = SessionBus::connect_to_session();
        if (!connected) return std::unexpected(std::move(connected.error()));
        bus_ = std::move(*connected);
    }
    auto told = bus_->notify(Notification{.app_name = "Velmaris WEFAX",
                                          .desktop_entry = "velmaris-wefax",
                                          .summary = std::string(summary),
                                          .body = std::string(body)});
    if (!told) bus_.reset();
    return told;
}

std::expected<void, std::error_code> xdg_open(std::string_view argument) {
    SpawnFileActions actions;
    for (const int fd : {0, 1, 2}) {
        const int flags = fd == 0 ? O_RDONLY : O_WRONLY;
        if (const int error =
                ::posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null", flags, 0);
            error != 0) {
            return std::unexpected(std::error_code(error, std::system_category()));
        }
    }
    std::string command = "xdg-open";
    std::string arg(argument);
    char* argv[] = {command.data(), arg.data(), nullptr};
    pid_t child = 0;
    const SpawnAttributes attributes;
    // Without the variables this process set for itself (a renderer's thread count, for one).
    std::vector<std::string> environment = started_program_environment();
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    if (const int error = ::posix_spawnp(&child, command.c_str(), actions.get(), attributes.get(),
                                         argv, envp.data());
        error != 0) {
        return std::unexpected(std::error_code(error, std::system_category()));
    }
    try {
        std::thread(reap_child, child).detach();
    } catch (const std::system_error&) {
        // No thread to spare: wait here instead, so that the child still leaves no zombie.
        reap_child(child);
    } catch (const std::bad_alloc&) {
        // No memory for the thread's state: the same.
        reap_child(child);
    }
    return {};
}

void reap_child(pid_t child) {
    // The standard streams are on /dev/null, so there is no pipe of ours to close first.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace shell
