// The options that outlive a run, kept in "config.toml": read once at start-up, written back in
// place whenever an option changes, so that the user's comments, other keys and tables survive.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "options/reception_options.hpp"
#include "options/view_options.hpp"
#include "settings/toml_document.hpp"
#include "shell/i18n.hpp"

namespace app {

// The main window's place on the screen, in the window system's pixels: the top-left corner of
// its inner area and the inner size.
struct WindowGeometry {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool operator==(const WindowGeometry&) const = default;
};

struct Settings {
    shell::Language language = shell::Language::En;
    float ui_scale = 1.0F;              // always within 0.5 .. 3.0
    std::optional<std::string> device;  // label of the input device wanted
    ReceptionOptions reception;
    bool auto_save = true;
    MainView view = MainView::Strip;  // "view": "strip", "chart" or "charts"
    ChartRotation chart_rotation;     // "chart_rotation": 0, 90, 180 or 270 degrees
    // From "window_x", "window_y", "window_width" and "window_height", all four or none.
    std::optional<WindowGeometry> window;

    bool operator==(const Settings&) const = default;
};

struct ConfigFile {
    std::filesystem::path path;
    TomlDocument document;  // empty after a failed load
    std::optional<std::string> load_error;
    bool load_failed = false;  // while true the file is never written
    // Keys the file holds as tables, so they cannot be written back; each is logged once a run.
    std::vector<std::string> unwritable_keys;
};

struct LoadedConfig {
    ConfigFile config;
    Settings settings;
};

// Reads and parses the settings file. A missing file is an empty one; any other failure is logged
// and gives the defaults with a ConfigFile that is never written. `desktop_language` is the
// language when the file names none (the desktop's, from its locale).
LoadedConfig load_config(const std::filesystem::path& path,
                         shell::Language desktop_language = shell::Language::En);

// The options from the document's root table; wrong types and unknown values give the defaults
// or the nearest accepted value; no "language" string gives `desktop_language`.
Settings read_settings(const TomlDocument& document,
                       shell::Language desktop_language = shell::Language::En);

// Logs "could not read {path}: {error}" and returns the ConfigFile of a failed load.
ConfigFile unreadable_config(const std::filesystem::path& path, std::string error);

// Writes the live options into the file when they differ from `saved_settings`, editing only the
// twelve keys. A failed write is logged; either way `saved_settings` becomes `live`, so the write
// is tried again only after the next change.
void write_config(const Settings& live, ConfigFile& config, Settings& saved_settings);

}  // namespace app
