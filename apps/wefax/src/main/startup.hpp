// Start-up of the program: the single-instance lock, the three user paths and their folders,
// the log file, and the window icon.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "main/instance_channel.hpp"
#include "platform/window.hpp"
#include "shared/repaint.hpp"
#include "shell/i18n.hpp"

namespace app {

inline constexpr std::string_view APP_NAME = "velmaris-wefax";
inline constexpr std::string_view APP_TITLE = "Velmaris WEFAX";
inline constexpr std::uint64_t LOG_ROTATE_BYTES = 1048576;

// The product title and the program's version, "Velmaris WEFAX 0.1.2": the window title (before
// any state), the first log line and --version all begin with it.
std::string titled_version();

// Paths are the operating system's byte strings, joined with "/".
struct AppPaths {
    std::string config_file;
    std::string received_dir;
    std::string log_file;

    bool operator==(const AppPaths&) const = default;
};

// Holds the exclusive flock on the lock file for as long as the descriptor is open.
class InstanceLock {
  public:
    explicit InstanceLock(int fd) : fd_(fd) {}
    InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    int fd() const { return fd_; }

  private:
    int fd_;
};

// Closing asked for from outside the window thread (a termination signal): the next frame
// closes the window as Quit does.
class CloseRequest {
  public:
    // Any thread.
    void request();
    bool requested() const { return requested_.load(); }
    // The window's wake-up, once it exists; a request made before then is seen by the first
    // frame.
    void wake_with(std::shared_ptr<RepaintHandle> handle);

  private:
    std::atomic<bool> requested_{false};
    std::mutex mutex_;
    std::shared_ptr<RepaintHandle> wake_;
};

// What the application creator takes over from start-up.
struct LaunchContext {
    AppPaths paths;
    std::optional<std::string> wav_path;
    InstanceLock instance_lock;
    // The desktop's language (from its locale), for a settings file that names none.
    shell::Language desktop_language = shell::Language::En;
    std::shared_ptr<CloseRequest> close_request = nullptr;  // none: only the window closes it
    // The socket later starts reach this copy through; none when it could not be made.
    std::unique_ptr<InstanceListener> instance_listener = nullptr;
};

// A start-up failure: a system error (with its errno) or one of the program's own.
enum class ErrorKind : std::uint8_t {
    NotFound,
    PermissionDenied,
    AlreadyExists,
    InvalidInput,
    Other
};

// `message` is a sentence for standard error that names the path concerned, with the system's
// text of `os_code` for system errors: "The folder /x could not be created: Permission denied."
struct StartupError {
    ErrorKind kind = ErrorKind::Other;
    std::string message;
    std::optional<int> os_code;  // errno, for system errors

    // `what` says what failed and on which path: "The folder /x could not be created".
    static StartupError from_errno(int code, std::string_view what);
};

// The process environment as start-up reads it; tests give their own.
struct Environment {
    std::function<std::optional<std::string>(const char* name)> variable;
    // The home directory of the real user's password-database entry.
    std::function<std::optional<std::string>()> password_home;

    static Environment process();
};

// A path as text, bytes that are not UTF-8 replaced by U+FFFD.
std::string display_path(std::string_view path);

// Why a lock file could not be had.
struct LockRefusal {
    std::string path;
    int os_code = 0;    // errno of the open or the lock
    bool held = false;  // another process holds the lock
};

// Where the lock file `file_name` is: the runtime folder, else TMPDIR, else /tmp.
std::string lock_file_path(const Environment& env, std::string_view file_name);
// The exclusive lock on `file_name` in the runtime folder (else TMPDIR, else /tmp).
std::expected<InstanceLock, LockRefusal> take_lock(const Environment& env,
                                                   std::string_view file_name);
// The window's lock, "velmaris-wefax.lock"; none on any failure (another copy runs, the folder
// is missing, no permission).
std::optional<InstanceLock> acquire_instance_lock(const Environment& env);
// The lock file of a service listening on `device`: "velmaris-wefax-headless-<label>.lock",
// with every byte other than letters, digits, ".", "_" and "-" written as %XX, and a hash of
// the label in place of a long one.
std::string service_lock_name(std::string_view device);
std::expected<AppPaths, StartupError> resolve_paths(const Environment& env);
// The pictures entry of a user-dirs.dirs text, already joined to `home`; none when unusable.
std::optional<std::string> pictures_dir_from_user_dirs(std::string_view text,
                                                       std::string_view home);
std::expected<void, StartupError> prepare_directories(const AppPaths& paths);
void rotate_log(const std::string& log_file);
// An open descriptor (append, close-on-exec); on failure says so, with the path, on standard
// error.
std::optional<int> open_log_file(const std::string& log_file);
// The embedded icon as RGBA; none (and a log line) when it cannot be decoded.
std::shared_ptr<const IconData> load_icon();
// Decodes any PNG into 8-bit RGBA.
std::optional<IconData> decode_png_rgba(std::span<const std::uint8_t> png);

}  // namespace app
