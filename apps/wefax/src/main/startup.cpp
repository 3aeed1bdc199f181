/*
 * Start-up reads the environment through an `Environment` value and turns it into the
 * single-instance lock file, the config, received-charts and log paths, and the folders they need.
 * It then rotates and opens the log and decodes the embedded icon. `resolve_paths` comes first,
 * since `prepare_directories` creates the parent folders of the paths it returns and an empty
 * settings file. The lock comes from `take_lock`, and the returned `InstanceLock` owns the
 * descriptor whose open file holds the flock. `CloseRequest` lets another thread set a flag and
 * wake the window through a shared repaint handle.
 */
#include "main/startup.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <png.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "main/icon_data.hpp"
#include "main/version.hpp"
#include "shell/file.hpp"
#include "shell/log.hpp"
#include "shell/utf8.hpp"

namespace app {

std::string titled_version() { return fmt::format("{} {}", APP_TITLE, APP_VERSION); }

// The self-check matters because closing our own descriptor first would otherwise close the one
// about to be kept. Closing the old descriptor releases its flock before the other lock's
// descriptor is taken over.
InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// A moved-from lock holds -1 and closes nothing. Closing the last descriptor of the open file
// releases the flock, so the lock lasts exactly as long as this object.
InstanceLock::~InstanceLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// The flag is stored before the wake-up, so the frame that the repaint starts already sees it.
// Without a handle yet, only the flag is set, and the first frame finds it.
void CloseRequest::request() {
    requested_.store(true);
    const std::lock_guard lock(mutex_);
    if (wake_) wake_->request_repaint();
}

// The mutex keeps this handover from racing a `request` on another thread that reads `wake_`.
void CloseRequest::wake_with(std::shared_ptr<RepaintHandle> handle) {
    const std::lock_guard lock(mutex_);
    wake_ = std::move(handle);
}

// Every code keeps `os_code`. Codes outside the switch become `Other`. For example, ENOENT with
// "The folder /x could not be created" gives `NotFound` and "The folder /x could not be created:
// No such file or directory."
StartupError StartupError::from_errno(int code, std::string_view what) {
    ErrorKind kind = ErrorKind::Other;
    switch (code) {
        case ENOENT:
            kind = ErrorKind::NotFound;
            break;
        case EACCES:
        case EPERM:
            kind = ErrorKind::PermissionDenied;
            break;
        case EEXIST:
            kind = ErrorKind::AlreadyExists;
            break;
        case EINVAL:
            kind = ErrorKind::InvalidInput;
            break;
        default:
            break;
    }
    return StartupError{kind, fmt::format("{}: {}.", what, std::strerror(code)), code};
}

namespace {

// A variable set to the empty string counts as unset.
std::optional<std::string> non_empty(std::optional<std::string> value) {
    if (value && value->empty()) {
        return std::nullopt;
    }
    return value;
}

// A relative or empty value counts as unset, so callers fall back to their `value_or` default.
std::optional<std::string> absolute(std::optional<std::string> value) {
    if (value && (value->empty() || value->front() != '/')) {
        return std::nullopt;
    }
    return value;
}

// HOME wins unless it is unset or empty. Only then is the password entry asked.
std::optional<std::string> home_dir(const Environment& env) {
    if (auto home = non_empty(env.variable("HOME"))) {
        return home;
    }
    return non_empty(env.password_home());
}

// A slash is added only when `base` lacks one: "/a/" and "x" give "/a/x". An empty base gives
// "/x".
std::string join(std::string_view base, std::string_view name) {
    std::string path(base);
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

// "/a/b" gives "/a", "/a" gives "/", and a name with no slash gives none.
std::optional<std::string> parent_dir(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    if (slash == 0) {
        return std::string("/");
    }
    return std::string(path.substr(0, slash));
}

// Only spaces and tabs are trimmed. An all-blank text gives an empty view.
std::string_view trim_blanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;
        }
        out += text[i];
    }
    return out;
}

// The reason for a failed read is dropped. Callers only need to know whether there is text.
std::optional<std::string> read_small_file(const std::string& path) {
    auto text = shell::read_file(path);
    if (!text) {
        return std::nullopt;
    }
    return std::move(*text);
}

// The search starts at `pos + 1`, so a leading slash does not yield an empty prefix. For "/a/b"
// the prefixes are "/a", then the whole path once `find` gives npos, which also ends the loop. An
// existing directory is accepted, but an existing non-directory stops with the error of `mkdir`.
std::expected<void, StartupError> create_dir_all(const std::string& path) {
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        const std::string prefix = path.substr(0, pos);
        if (prefix.empty() || prefix == "/") {
            continue;
        }
        if (::mkdir(prefix.c_str(), 0777) != 0) {
            const int code = errno;
            struct stat info {};
            if (code == EEXIST && ::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                continue;
            }
            return std::unexpected(StartupError::from_errno(
                code, fmt::format("The folder {} could not be created", display_path(prefix))));
        }
    }
    return {};
}

}  // namespace

// `getpwuid` is looked up for the real user id. A missing entry or home field gives none.
Environment Environment::process() {
    return Environment{
        [](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
        },
        []() -> std::optional<std::string> {
            const struct passwd* entry = ::getpwuid(::getuid());
            if (entry == nullptr || entry->pw_dir == nullptr) {
                return std::nullopt;
            }
            return std::string(entry->pw_dir);
        },
    };
}

// A cut-off character shows as one mark, as a file manager shows the name.
std::string display_path(std::string_view path) { return shell::utf8::replace_each_stretch(path); }

// The runtime folder counts only when a home is known and the value is absolute. TMPDIR is taken
// as it stands, even if relative. With neither, /tmp is used: TMPDIR="/var/tmp/" gives
// "/var/tmp/<file_name>".
std::string lock_file_path(const Environment& env, std::string_view file_name) {
    std::optional<std::string> folder;
    if (home_dir(env)) {
        folder = absolute(env.variable("XDG_RUNTIME_DIR"));
    }
    if (!folder) {
        folder = env.variable("TMPDIR");
    }
    // An empty folder (TMPDIR="") means the working directory.
    return !folder           ? "/tmp/" + std::string(file_name)
           : folder->empty() ? std::string(file_name)
                             : join(*folder, file_name);
}

// O_CREAT without O_TRUNC leaves an existing lock file untouched. LOCK_NB makes a held lock fail
// at once, and `held` is true only for EWOULDBLOCK. On any failure the descriptor is closed, and
// on success its ownership passes to the `InstanceLock`.
std::expected<InstanceLock, LockRefusal> take_lock(const Environment& env,
                                                   std::string_view file_name) {
    std::string path = lock_file_path(env, file_name);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return std::unexpected(LockRefusal{std::move(path), errno, false});
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        return std::unexpected(LockRefusal{std::move(path), code, code == EWOULDBLOCK});
    }
    return InstanceLock(fd);
}

// The refusal's path and errno are dropped. Callers learn only that no lock was had.
std::optional<InstanceLock> acquire_instance_lock(const Environment& env) {
    auto lock = take_lock(env, fmt::format("{}.lock", APP_NAME));
    if (!lock) {
        return std::nullopt;
    }
    return std::move(*lock);
}

// A label over 96 bytes becomes the 16 lowercase hex digits of its hash. A shorter one is
// percent-encoded byte by byte in uppercase hex, so "hw:1,0" becomes "hw%3A1%2C0". The cast to
// unsigned char keeps bytes above 0x7F valid for `isalnum`.
std::string service_lock_name(std::string_view device) {
    std::string name = fmt::format("{}-headless-", APP_NAME);
    if (device.size() > 96) {
        // FNV-1a: a long label still gives a short file name of its own.
        std::uint64_t hash = 14695981039346656037ULL;
        for (const char c : device) {
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
        }
        return name + fmt::format("{:016x}.lock", hash);
    }
    for (const char c : device) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '.' || c == '_' || c == '-') {
            name += c;
        } else {
            name += fmt::format("%{:02X}", byte);
        }
    }
    return name + ".lock";
}

// Every line is read and `found` is overwritten, so the last usable XDG_PICTURES_DIR line wins. A
// usable value is double-quoted and is either "$HOME/<rest>" joined to `home`, or an absolute
// path. Anything else, such as a bare relative name, is skipped.
std::optional<std::string> pictures_dir_from_user_dirs(std::string_view text,
                                                       std::string_view home) {
    std::optional<std::string> found;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = trim_blanks(line.substr(0, equals));
        if (key != "XDG_PICTURES_DIR") {
            continue;
        }
        const std::string_view value = trim_blanks(line.substr(equals + 1));
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
            continue;
        }
        const std::string_view inner = value.substr(1, value.size() - 2);
        constexpr std::string_view HOME_PREFIX = "$HOME/";
        if (inner.starts_with(HOME_PREFIX)) {
            if (inner.size() == HOME_PREFIX.size()) {
                continue;  // "$HOME/" is how a folder is switched off
            }
            found = join(home, unescape(inner.substr(HOME_PREFIX.size())));
        } else if (inner.starts_with('/')) {
            found = unescape(inner);
        }
    }
    return found;
}

// Only a missing home fails. A relative XDG variable falls back to the home-based default, and an
// unreadable or unusable user-dirs.dirs falls back to ~/Pictures.
std::expected<AppPaths, StartupError> resolve_paths(const Environment& env) {
    const auto home = home_dir(env);
    if (!home) {
        return std::unexpected(StartupError{ErrorKind::NotFound,
                                            "No home folder is known: HOME is not set and the "
                                            "user's password entry names none.",
                                            {}});
    }
    const std::string config_base =
        absolute(env.variable("XDG_CONFIG_HOME")).value_or(join(*home, ".config"));
    const std::string state_base =
        absolute(env.variable("XDG_STATE_HOME")).value_or(join(*home, ".local/state"));
    std::optional<std::string> pictures;
    if (const auto text = read_small_file(join(config_base, "user-dirs.dirs"))) {
        pictures = pictures_dir_from_user_dirs(*text, *home);
    }
    const std::string pictures_dir = pictures.value_or(join(*home, "Pictures"));
    return AppPaths{
        .config_file = join(join(join(config_base, "velmaris"), "wefax"), "config.toml"),
        .received_dir = join(join(pictures_dir, "Velmaris WEFAX"), "Received"),
        .log_file =
            join(join(join(join(state_base, "velmaris"), "wefax"), "logs"), "velmaris-wefax.log"),
    };
}

// Both parent folders are checked before any folder is made. The folders are then created in order
// config, log, received, stopping at the first failure.
std::expected<void, StartupError> prepare_directories(const AppPaths& paths) {
    const auto config_dir = parent_dir(paths.config_file);
    if (!config_dir) {
        return std::unexpected(
            StartupError{ErrorKind::InvalidInput,
                         fmt::format("The settings file {} has no parent folder.",
                                     display_path(paths.config_file)),
                         {}});
    }
    const auto log_dir = parent_dir(paths.log_file);
    if (!log_dir) {
        return std::unexpected(StartupError{
            ErrorKind::InvalidInput,
            fmt::format("The log file {} has no parent folder.", display_path(paths.log_file)),
            {}});
    }
    for (const std::string* dir : {&*config_dir, &*log_dir, &paths.received_dir}) {
        if (auto made = create_dir_all(*dir); !made) {
            return made;
        }
    }
    // O_EXCL creates an empty settings file only when none exists, so an existing one is never
    // truncated.
    const int fd = ::open(paths.config_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    const int code = errno;
    if (code != EEXIST) {
        return std::unexpected(
            StartupError::from_errno(code, fmt::format("The settings file {} could not be created",
                                                       display_path(paths.config_file))));
    }
    struct stat info {};
    // `stat` follows a symlink, so a link to a regular file is accepted. A directory at this path
    // gives the `AlreadyExists` error below.
    if (::stat(paths.config_file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        return {};
    }
    return std::unexpected(StartupError{
        ErrorKind::AlreadyExists,
        fmt::format("The settings path {} is not a file.", display_path(paths.config_file)),
        {}});
}

// A missing file, or one under LOG_ROTATE_BYTES, is left alone. The extension after the last dot
// of the final name is replaced: "/s/x.log" and "/s/x.txt" both become "/s/x.log.1". For
// "/s/.hidden" the leading dot is no extension, so the result is "/s/.hidden.log.1". The result of
// `rename` is ignored.
void rotate_log(const std::string& log_file) {
    struct stat info {};
    if (::stat(log_file.c_str(), &info) != 0 ||
        static_cast<std::uint64_t>(info.st_size) < LOG_ROTATE_BYTES) {
        return;
    }
    // The extension "log" becomes "log.1".
    const auto slash = log_file.rfind('/');
    const auto dot = log_file.rfind('.');
    const bool has_extension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string old = (has_extension ? log_file.substr(0, dot) : log_file) + ".log.1";
    ::rename(log_file.c_str(), old.c_str());
}

std::optional<int> open_log_file(const std::string& log_file) {
    const int fd = ::open(log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        const std::string line =
            fmt::format("The log file {} could not be opened: {}. Going on without a log.\n",
                        display_path(log_file), std::strerror(errno));
        // The message goes straight to the standard-error descriptor, since there is no log to
        // write it to.
        [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
        return std::nullopt;
    }
    return fd;
}

// The simplified libpng API reads the header first. `format` is set to RGBA before the finish step
// so any source layout is converted. `PNG_IMAGE_SIZE` sizes the buffer for that format, and a row
// stride of 0 asks for packed rows of width times four bytes.
std::optional<IconData> decode_png_rgba(std::span<const std::uint8_t> png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGBA;
    IconData icon;
    icon.width = image.width;
    icon.height = image.height;
    icon.rgba.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return std::nullopt;
    }
    return icon;
}

// A null result tells the window to keep the platform's default icon. The failure is only logged.
std::shared_ptr<const IconData> load_icon() {
    auto icon = decode_png_rgba(ICON_PNG);
    if (!icon) {
        shell::log_line("could not load the application icon; using the platform default");
        return nullptr;
    }
    return std::make_shared<const IconData>(std::move(*icon));
}

}  // namespace app
