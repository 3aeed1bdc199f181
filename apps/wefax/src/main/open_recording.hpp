#pragma once

// File -> Open Recording: the desktop's own file chooser where it offers one, else the chooser
// drawn in the window. A chosen recording opens as a dropped one does.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ui/chooser/file_chooser.hpp"

namespace app {

class WefaxApp;
class Frame;

// The in-window chooser while it is open.
struct InWindowChooser {
    std::string folder;
    std::vector<ChooserEntry> entries;
    std::optional<std::size_t> selected;
    std::optional<std::string> error;  // why the folder could not be listed
};

// The folders (first) and the WAV recordings (".wav" in any letter case) of `folder`, each group
// by name; hidden entries are left out.
std::expected<std::vector<ChooserEntry>, std::string> list_recordings(const std::string& folder);

// The menu command: asks the desktop's chooser, or opens the window's own.
void begin_open_recording(WefaxApp& app);

// Once a frame: the desktop's answer, when it came; the in-window chooser, when open. Before
// anything else is drawn on top of the panels.
void follow_open_recording(WefaxApp& app, Frame& frame);

// Opens a recording as a dropped file is opened.
void open_recording(WefaxApp& app, const std::string& path);

}  // namespace app
