#pragma once

// The file chooser drawn in the window, for desktops without a chooser of their own: the
// folders and WAV recordings of one folder, Up, Open and Cancel. It draws from a view and returns
// what the operator chose; the program lists the folders and opens the file.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/i18n.hpp"

namespace app {

struct ChooserEntry {
    std::string name;
    bool folder = false;

    bool operator==(const ChooserEntry&) const = default;
};

struct ChooserView {
    const shell::Localizer& localizer;
    const std::string& folder;                 // shown as it is, for the operator's orientation
    const std::vector<ChooserEntry>& entries;  // folders first, then recordings
    std::optional<std::size_t> selected;       // index into entries
    std::optional<std::string_view> error;     // why the folder could not be listed
};

namespace chooser_action {
struct Up {
    bool operator==(const Up&) const = default;
};
// One click: a folder is entered, a recording selected.
struct Pick {
    std::size_t index = 0;
    bool operator==(const Pick&) const = default;
};
// A double click, or Open with a recording selected.
struct Open {
    std::size_t index = 0;
    bool operator==(const Open&) const = default;
};
struct Cancel {
    bool operator==(const Cancel&) const = default;
};
}  // namespace chooser_action

using ChooserAction = std::variant<chooser_action::Up, chooser_action::Pick, chooser_action::Open,
                                   chooser_action::Cancel>;

// The chooser as a window over the middle of the main window; the action chosen in this frame.
std::optional<ChooserAction> show_file_chooser(const ChooserView& view);

}  // namespace app
