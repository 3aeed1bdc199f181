// The received-charts folder as a grid of thumbnails, newest first, each with its time and
// format under it. Only the rows on screen cost anything: their thumbnails are asked for (with a
// row ahead each way), the rest of the folder is a number. A click opens a chart; the arrow keys
// move the selection and Enter opens it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gallery/chart_folder.hpp"
#include "platform/window.hpp"
#include "shell/i18n.hpp"
#include "ui/folder/thumbnail_shelf.hpp"

namespace app {

struct FolderPanelView {
    const shell::Localizer& localizer;
    const ChartListing& listing;
    std::string_view folder;  // the folder's path as shown
};

struct FolderChoice {
    std::optional<std::size_t> open;   // the entry of the listing to show in the viewer
    std::vector<ChartFileKey> wanted;  // thumbnails not yet made, the most wanted first
};

// The entry `offset` places from the one named `file_name` (newer first), kept within the list;
// none when that file is no longer listed.
std::optional<std::size_t> step_in_listing(const ChartListing& listing, std::string_view file_name,
                                           std::ptrdiff_t offset);

// "2025-01-14 06:30:00" in local time, and "IOC 576 / 120 LPM" with the partial mark, or the
// file's name for a PNG the program did not name.
std::string chart_time_text(const ChartEntry& entry);
std::string chart_format_text(const shell::Localizer& localizer, const ChartEntry& entry);

class ChartFolderPanel {
  public:
    explicit ChartFolderPanel(TextureFactory* textures) : thumbnails_(textures) {}

    // Draws into the remaining area of the current window. Main thread.
    FolderChoice show(const FolderPanelView& view, Frame& frame);

    ThumbnailShelf& thumbnails() { return thumbnails_; }
    // The selected chart's file name; none before one is chosen.
    const std::optional<std::string>& selected() const { return selected_; }
    // Selects a chart (as the viewer steps through them) and brings it into sight.
    void select(std::string file_name);
    // The grid's columns in the last frame drawn.
    std::size_t columns() const { return columns_; }

  private:
    ThumbnailShelf thumbnails_;
    std::optional<std::string> selected_;
    bool scroll_to_selected_ = false;
    std::size_t columns_ = 1;
};

}  // namespace app
