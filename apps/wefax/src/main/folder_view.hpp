#pragma once

// The folder of received charts, shown in the main window's chart area when the view is
// MainView::Folder: its list and thumbnails come from threads of their own, a chart chosen is read
// off the window thread and then handed to the chart viewer.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "gallery/chart_folder.hpp"
#include "gallery/chart_loader.hpp"
#include "platform/texture.hpp"
#include "shared/repaint.hpp"
#include "ui/folder/chart_folder_panel.hpp"

namespace app {

class WefaxApp;
class Frame;

// Thumbnails turned into textures in one frame at most; the rest wait for the next.
inline constexpr std::size_t THUMBNAILS_PER_FRAME = 8;

// Made when the folder view is first shown, and kept while the window lives.
struct ChartFolderBrowser {
    ChartFolderBrowser(const std::filesystem::path& folder, TextureFactory* textures,
                       std::shared_ptr<RepaintHandle> repaint);

    ChartFolderWatch watch;
    ChartLoader loader;
    ChartFolderPanel panel;
    // The chart being read for the viewer: the loader's ticket and the file's name.
    std::optional<std::uint64_t> opening;
    std::string opening_name;
    // The file whose chart the viewer was given (its title there); none once it shows another.
    std::optional<std::string> shown_still;
};

// Draws the folder view into the remaining area of the current window and carries out what was
// chosen in it. Main thread.
void show_folder_view(WefaxApp& app, Frame& frame);

// On every frame, whatever the view: takes what the loader made (at most THUMBNAILS_PER_FRAME
// thumbnails), hands a chart read to the viewer and shows it, and, while the viewer shows a chart
// of the folder, steps to the newer (Left, Up) or older (Right, Down) one. Main thread.
void follow_chart_folder(WefaxApp& app, Frame& frame);

}  // namespace app
