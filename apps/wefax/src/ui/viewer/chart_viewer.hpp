// The chart viewer: one chart as its PNG file shows it, line 1 at the top, or turned by quarter
// turns; fitted to the panel's width (never enlarged) or zoomed around the pointer, dragged to
// pan. It shows either
// the current chart (the strip's lines, growing while they arrive, following the newest line
// unless the user has moved away from it) or a still chart handed to it.
//
// Like the strip it keeps a picture at the panel's own resolution in a texture of the panel's
// size and copies it onto the window's pixels. Along the chart's lines the texture is a ring, so
// that new lines, and the view following them, only draw the panel rows (or columns) they cover.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "options/view_options.hpp"
#include "platform/texture.hpp"
#include "platform/window.hpp"
#include "shell/i18n.hpp"
#include "ui/strip/chart_strip.hpp"

namespace app {

inline constexpr const char* VIEWER_TEXTURE_LABEL = "wefax-viewer";
inline constexpr double VIEWER_MIN_SCALE = 1.0 / 64.0;  // panel pixels per chart pixel
inline constexpr double VIEWER_MAX_SCALE = 16.0;
inline constexpr double VIEWER_ZOOM_STEP = 1.25;  // one wheel notch or key press

// What the viewer shows of the application.
struct ViewerView {
    const shell::Localizer& localizer;
    const ChartStrip& current;  // the current chart's lines
    bool growing = false;       // lines still arrive for it
};

namespace viewer_action {
// The rotation the viewer was turned to; it stays for the next chart and the next start.
struct Rotate {
    ChartRotation rotation;
    bool operator==(const Rotate&) const = default;
};
}  // namespace viewer_action

using ViewerAction = std::variant<viewer_action::Rotate>;

class ChartViewer {
  public:
    explicit ChartViewer(TextureFactory* textures = nullptr, ChartRotation rotation = {});

    // Shows a chart that does not change: `grey_rows` holds whole lines of `width` pixels, 0
    // black. The zoom goes back to fitting the panel.
    void show_still(std::uint32_t width, std::vector<std::uint8_t> grey_rows, std::string title);
    // Goes back to the current chart.
    void show_current();
    bool showing_still() const { return still_.has_value(); }
    // The still chart's title; empty while the current chart is shown.
    const std::string& still_title() const;

    ChartRotation rotation() const { return rotation_; }
    void set_rotation(ChartRotation rotation);

    // Panel pixels per chart pixel; absent while the chart is fitted to the panel.
    std::optional<double> zoom() const { return scale_; }
    // Whether the view keeps the newest line in sight as lines arrive.
    bool following() const { return follow_; }

    // Zooming by `factor` keeping the chart point under `at` (window coordinates) where it is.
    void zoom_at(double factor, ImVec2 at);
    // One panel pixel per chart pixel, around `at`.
    void actual_size_at(ImVec2 at);
    // Fitted to the panel again, following the newest line.
    void fit();
    // Moves the chart by `delta` window pixels, as dragging it does.
    void pan(ImVec2 delta);

    // The texture that holds the panel's picture; absent until something was drawn.
    const Texture* texture() const { return texture_.get(); }

  private:
    friend std::vector<ViewerAction> show_chart_viewer(ChartViewer&, const ViewerView&, Frame&);

    struct Still {
        std::uint32_t width = 0;
        std::vector<std::uint8_t> pixels;
        std::string title;
    };
    // A chart's lines as the viewer reads them.
    struct Source {
        const std::uint8_t* pixels = nullptr;
        std::uint64_t width = 0;
        std::uint64_t lines = 0;
        std::uint64_t generation = 0;  // changes whenever the lines are replaced
    };
    // The panel's size in pixels and its axes for the rotation: "along" is the direction of the
    // chart's line numbers, "across" that of the pixels in a line.
    struct Geometry {
        std::uint32_t width = 0, height = 0;
        std::int64_t along = 0, across = 0;  // the panel's length in each direction
        bool along_is_x = false;
        bool along_reversed = false, across_reversed = false;
        bool operator==(const Geometry&) const = default;
    };

    Source source(const ChartStrip& current) const;
    Geometry geometry(std::uint32_t width, std::uint32_t height) const;
    double scale_for(const Geometry& g, const Source& s) const;
    // Bounds the offsets to the chart and keeps the newest line in sight while following.
    void place(const Geometry& g, const Source& s, double scale);
    // After the user moved the view: following again when it reaches the newest line.
    void settle();
    void draw(const Geometry& g, const Source& s, double scale);
    void draw_rows(const Geometry& g, const Source& s, double scale, std::int64_t from,
                   std::int64_t to);
    void copy_to_window(const Geometry& g, const Source& s, double scale, Frame& frame) const;
    void set_scale_keeping(double scale, ImVec2 at);

    TextureFactory* textures_;
    ChartRotation rotation_;
    std::optional<Still> still_;
    std::uint64_t still_generation_ = 0;
    std::uint64_t current_chart_ = 0;  // the strip's clears when last shown

    // Where the view is: the panel's first row (or column) along and across, in panel pixels
    // from the chart's first line and first pixel; the zoom; following the newest line.
    std::optional<double> scale_;
    std::int64_t along_offset_ = 0;
    std::int64_t across_offset_ = 0;
    bool follow_ = true;
    bool growing_ = false;  // the chart shown still grows

    // As of the last frame: the panel and where it was on the window, the chart's size and the
    // scale used.
    Geometry geometry_;
    ImVec2 corner_{0.0F, 0.0F};
    Source shown_;
    double shown_scale_ = 0.0;

    // The picture: rows [drawn_from_, drawn_to_) along are in the texture, drawn from
    // `drawn_lines_` lines; the texture is drawn for `drawn_geometry_`, `drawn_scale_`,
    // `drawn_across_` and `drawn_generation_`.
    std::unique_ptr<Texture> texture_;
    std::int64_t drawn_from_ = 0, drawn_to_ = 0;
    std::uint64_t drawn_lines_ = 0;
    Geometry drawn_geometry_;
    double drawn_scale_ = 0.0;
    std::int64_t drawn_across_ = 0;
    std::uint64_t drawn_generation_ = 0;
    bool drawn_still_ = false;
};

// Draws the viewer into the remaining area of the current window and takes the pointer's wheel,
// drags and double clicks and the viewer's keys over it; the hint "hint-drop-wav" while there is
// nothing to show. Returns what the user chose that outlives the viewer.
std::vector<ViewerAction> show_chart_viewer(ChartViewer& viewer, const ViewerView& view,
                                            Frame& frame);

}  // namespace app
