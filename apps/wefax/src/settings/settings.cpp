/*
 * Loads the settings file into Settings and writes changed options back by editing root keys of
 * the kept document text. load_config reads the file, where a missing file counts as empty and
 * unreadable or non-UTF-8 text gives a failed load, then keeps the parsed TomlDocument in a
 * ConfigFile. read_settings parses that text again into a table and takes each key with range
 * checks and fallbacks. write_config turns the live options into text edits, applies them with
 * set_root_keys, logs keys it could not set, and saves through replace_file, which writes a
 * temporary file beside the target and renames it over.
 */
#include "settings/settings.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "settings/toml.hpp"
#include "shell/file.hpp"
#include "shell/log.hpp"

namespace app {
namespace {

// Must run straight after the failing call, before anything else can change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// Closes a descriptor when it goes out of scope.
class Fd {
  public:
    // Takes ownership of `fd`; a negative value, as from a failed open, is held but never closed.
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // Copying is deleted so that no descriptor ever has two owners closing it.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now, reporting the error a late write failure may show up as.
    std::expected<void, std::error_code> close() {
        const int fd = fd_;
        // Cleared before the call, so the destructor never closes this number again, whether or
        // not close reports an error.
        fd_ = -1;
        if (::close(fd) != 0) {
            return std::unexpected(last_error());
        }
        return {};
    }

  private:
    int fd_;
};

// The whole file, an empty text when there is none, or the system error.
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
    auto text = shell::read_file(path);
    if (!text) {
        // A missing file reads as an empty document, so a first run gets the defaults and a
        // ConfigFile that can still be written.
        if (text.error() == std::errc::no_such_file_or_directory) {
            return std::string();
        }
        return std::unexpected(text.error().message());
    }
    // Text that is not valid UTF-8 becomes a read failure, so the file is marked load_failed and
    // is never overwritten.
    if (!is_valid_utf8(*text)) {
        return std::unexpected(std::string("stream did not contain valid UTF-8"));
    }
    return std::move(*text);
}

// Loops because write may take fewer bytes than asked: with 10 bytes and a first write of 6, the
// view drops 6 and the next call writes the other 4; EINTR retries with nothing trimmed.
std::expected<void, std::error_code> write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t count = ::write(fd, text.data(), text.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(last_error());
        }
        text.remove_prefix(static_cast<std::size_t>(count));
    }
    return {};
}

// Opens without O_CREAT, so a file removed meanwhile gives ENOENT rather than a new file; the file
// is truncated before the text goes in.
std::expected<void, std::error_code> overwrite_file(const std::filesystem::path& path,
                                                    std::string_view text) {
    Fd file(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (file.get() < 0) {
        return std::unexpected(last_error());
    }
    if (auto written = write_all(file.get(), text); !written) {
        return written;
    }
    // The close result is returned because a deferred write failure may only be reported here.
    return file.close();
}

// Replaces the file's contents so that a write failing part-way (a full disk) leaves the old file
// as it was: the text goes to a new file in the same folder, which is then renamed over the path.
// A symbolic link is followed so that the link itself survives; a file the user made read-only
// stays unwritten, as it would with a plain overwrite.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& path,
                                                  std::string_view text) {
    std::filesystem::path target = path;
    std::error_code ignored;
    // The ignored error code means a failing check counts as "not a link" and the path is used as
    // given.
    if (std::filesystem::is_symlink(path, ignored)) {
        // canonical resolves the whole chain but needs an existing file; for a dangling link the
        // link's own text is joined to the link's folder, and an absolute link text replaces that
        // folder entirely.
        if (auto resolved = std::filesystem::canonical(path, ignored); !ignored) {
            target = std::move(resolved);
        } else if (auto link = std::filesystem::read_symlink(path, ignored); !ignored) {
            // A link to a file not made yet: create that file, as writing through it would.
            target = path.parent_path() / link;
        }
    }
    struct stat existing {};
    // The old file's mode is kept in `existing` for the new file.
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists) {
        // The probe refuses a file without write permission before any temporary exists;
        // O_NONBLOCK keeps the open from waiting, and the descriptor closes at the end of the
        // block.
        Fd probe(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        if (probe.get() < 0) {
            return std::unexpected(last_error());
        }
    }

    auto created = shell::create_temporary_beside(target);
    if (!created) {
        const int error = created.error().value();
        // Falling back needs an existing file: with none there is nothing to overwrite and the
        // creation error is returned.
        if ((error == EACCES || error == EPERM) && exists) {
            // A folder closed to new files but holding a writable settings file: overwrite in
            // place.
            return overwrite_file(target, text);
        }
        return std::unexpected(created.error());
    }
    const std::filesystem::path temporary = created->path;
    Fd file(created->fd);
    // Every failure after creation removes the temporary; the target is untouched until the
    // rename.
    const auto fail = [&](std::error_code error) -> std::expected<void, std::error_code> {
        ::unlink(temporary.c_str());
        return std::unexpected(error);
    };
    if (exists) {
        ::fchmod(file.get(), existing.st_mode & 07777);  // keep the old file's permissions
    }
    if (auto written = write_all(file.get(), text); !written) {
        return fail(written.error());
    }
    // Closing before the rename surfaces deferred write errors while the old file is still in
    // place.
    if (auto closed = file.close(); !closed) {
        return fail(closed.error());
    }
    // A rename within one folder replaces the target in one step, so a reader sees the old text or
    // the new, never a mix.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        return fail(last_error());
    }
    return {};
}

// read_window_geometry and write_config take these by position: x, y, width, height.
constexpr const char* WINDOW_KEYS[] = {"window_x", "window_y", "window_width", "window_height"};

// All four keys as integers that a screen can hold, a size of at least one pixel; else none.
std::optional<WindowGeometry> read_window_geometry(const toml::table& root) {
    std::int64_t values[std::size(WINDOW_KEYS)] = {};
    for (std::size_t i = 0; i < std::size(WINDOW_KEYS); ++i) {
        // Null for a missing key or one of another type, such as `window_x = 10.0`; either drops
        // all four.
        const auto* value = root.get_as<std::int64_t>(WINDOW_KEYS[i]);
        if (value == nullptr) {
            return std::nullopt;
        }
        values[i] = value->get();
    }
    constexpr std::int64_t LIMIT = 32767;  // X11 keeps coordinates and sizes in 16 bits
    const auto within = [](std::int64_t v, std::int64_t low) { return v >= low && v <= LIMIT; };
    // Positions range from -32767 to 32767 and sizes from 1: a width of 0 or an x of -40000 gives
    // no geometry.
    if (!within(values[0], -LIMIT) || !within(values[1], -LIMIT) || !within(values[2], 1) ||
        !within(values[3], 1)) {
        return std::nullopt;
    }
    return WindowGeometry{
        static_cast<std::int32_t>(values[0]), static_cast<std::int32_t>(values[1]),
        static_cast<std::int32_t>(values[2]), static_cast<std::int32_t>(values[3])};
}

bool is_japanese(std::string_view tag) {
    // Only "ja" in any letter case: "ja-JP" fails the size check and reads as English.
    return tag.size() == 2 && (tag[0] == 'j' || tag[0] == 'J') && (tag[1] == 'a' || tag[1] == 'A');
}

}  // namespace

LoadedConfig load_config(const std::filesystem::path& path, shell::Language desktop_language) {
    Settings defaults;
    defaults.language = desktop_language;
    auto text = read_text_file(path);
    if (!text) {
        // Failures keep the defaults with the desktop's language; unreadable_config logs the
        // error.
        return {unreadable_config(path, std::move(text.error())), defaults};
    }
    auto document = TomlDocument::parse(std::move(*text));
    if (!document) {
        return {unreadable_config(path, std::move(document.error())), defaults};
    }
    Settings settings = read_settings(*document, desktop_language);
    // The ConfigFile keeps the parsed document for later edits, with no load error and load_failed
    // false.
    return {ConfigFile{path, std::move(*document), std::nullopt, false, {}}, std::move(settings)};
}

Settings read_settings(const TomlDocument& document, shell::Language desktop_language) {
    Settings settings;
    settings.language = desktop_language;
    toml::table root;
    try {
        // A parse error here gives the defaults, with the desktop's language.
        root = toml::parse(document.text());
    } catch (const toml::parse_error&) {
        return settings;
    }
    if (const auto* language = root.get_as<std::string>("language")) {
        // Any other string, "de" for one, gives English rather than the desktop's language.
        settings.language =
            is_japanese(language->get()) ? shell::Language::Ja : shell::Language::En;
    }
    // NaN is skipped because clamp would pass it through unchanged; inf becomes 3.0 and -inf 0.5.
    if (const auto* scale = root.get_as<double>("ui_scale"); scale && !std::isnan(scale->get())) {
        // Bounding before narrowing gives the same float and keeps huge values in range.
        settings.ui_scale = static_cast<float>(std::clamp(scale->get(), 0.5, 3.0));
    }
    if (const auto* device = root.get_as<std::string>("device")) {
        settings.device = device->get();
    }
    if (const auto* ioc = root.get_as<std::int64_t>("ioc")) {
        // Only 288 selects IOC 288; every other integer, 90 for one, gives 576.
        settings.reception.ioc = ioc->get() == 288 ? wefax::Ioc::Ioc288 : wefax::Ioc::Ioc576;
    }
    if (const auto* lpm = root.get_as<std::int64_t>("lines_per_minute")) {
        const std::int64_t value = lpm->get();
        // Values beyond 32 bits cannot be narrowed; they, and rates the conversion does not know,
        // give 120 lines per minute, so -7 gives 120.
        const bool fits = value >= 0 && value <= 0xFFFFFFFF;
        settings.reception.line_rate =
            (fits ? wefax::line_rate_from_lines_per_minute(static_cast<std::uint32_t>(value))
                  : std::nullopt)
                .value_or(wefax::LineRate::Lpm120);
    }
    // Only a boolean changes the flag; a value of any other type keeps the default.
    const auto read_flag = [&](std::string_view key, bool& flag) {
        if (const auto* value = root.get_as<bool>(key)) {
            flag = value->get();
        }
    };
    for (const FlagOption& option : FLAG_OPTIONS) {
        read_flag(option.settings_key, settings.reception.*option.flag);
    }
    read_flag("auto_save", settings.auto_save);
    if (const auto* view = root.get_as<std::string>("view")) {
        // An unknown view key gives the strip view; an invalid angle, such as 45, gives the
        // default rotation.
        settings.view = main_view_from_key(view->get()).value_or(MainView::Strip);
    }
    if (const auto* rotation = root.get_as<std::int64_t>("chart_rotation")) {
        settings.chart_rotation =
            ChartRotation::from_degrees(rotation->get()).value_or(ChartRotation{});
    }
    settings.window = read_window_geometry(root);
    return settings;
}

ConfigFile unreadable_config(const std::filesystem::path& path, std::string error) {
    shell::log_line(fmt::format("could not read {}: {}", path.string(), error));
    // Empty document, the error text and load_failed true, so write_config never touches this
    // file.
    return ConfigFile{path, TomlDocument{}, std::move(error), true, {}};
}

void write_config(const Settings& live, ConfigFile& config, Settings& saved_settings) {
    // Unchanged options cause no disk access.
    if (live == saved_settings) {
        return;
    }
    if (config.load_failed) {
        // A file that could not be read is never overwritten with defaults; marking the options
        // saved stops a retry on every call.
        saved_settings = live;
        return;
    }
    const auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    // Each value is TOML source text; an absent device is passed as an edit with no value.
    std::vector<RootKeyEdit> edits = {
        {"language", toml_string(live.language == shell::Language::Ja ? "ja" : "en")},
        {"ui_scale", toml_float(live.ui_scale)},
        {"device", live.device ? std::optional(toml_string(*live.device)) : std::nullopt},
        {"ioc", std::to_string(wefax::ioc_value(live.reception.ioc))},
        {"lines_per_minute", std::to_string(wefax::lines_per_minute(live.reception.line_rate))},
    };
    for (const FlagOption& option : FLAG_OPTIONS) {
        edits.push_back({option.settings_key, flag(live.reception.*option.flag)});
    }
    edits.push_back({"auto_save", flag(live.auto_save)});
    edits.push_back({"view", toml_string(std::string(main_view_key(live.view)))});
    edits.push_back({"chart_rotation", std::to_string(live.chart_rotation.degrees())});
    // Keys the window has not reported are left as the file has them.
    if (live.window) {
        const WindowGeometry& w = *live.window;
        for (const auto& [key, value] :
             {std::pair{WINDOW_KEYS[0], w.x}, std::pair{WINDOW_KEYS[1], w.y},
              std::pair{WINDOW_KEYS[2], w.width}, std::pair{WINDOW_KEYS[3], w.height}}) {
            edits.push_back({key, std::to_string(value)});
        }
    }
    // set_root_keys reports the keys it could not set; unwritable_keys lets each be logged only
    // once for this ConfigFile.
    for (const std::string_view key : config.document.set_root_keys(edits)) {
        if (std::ranges::find(config.unwritable_keys, key) == config.unwritable_keys.end()) {
            config.unwritable_keys.emplace_back(key);
            shell::log_line(fmt::format("could not save \"{}\" in {}: the file holds it as a table",
                                        key, config.path.string()));
        }
    }
    // The document in memory already holds the edits when the write fails, so the next successful
    // write carries them too.
    if (auto written = replace_file(config.path, config.document.text()); !written) {
        shell::log_line(
            fmt::format("could not save {}: {}", config.path.string(), written.error().message()));
    }
    saved_settings = live;
}

}  // namespace app
