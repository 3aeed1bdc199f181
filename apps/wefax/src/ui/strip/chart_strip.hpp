// The chart as the window shows it: every line of the current chart as grey pixels at full
// resolution (saving reads them, and a new panel size is drawn from them), and the panel's
// picture at the panel's own resolution in a texture of the panel's size. On screen the chart
// runs left to right, one column per line, each line scaled to the panel's height with its first
// pixel at the bottom, the newest line at the right.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/texture.hpp"
#include "platform/window.hpp"
#include "shared/snapshot_data.hpp"
#include "shell/i18n.hpp"

namespace app {

inline constexpr const char* STRIP_TEXTURE_LABEL = "wefax-strip";

// The panel in whole pixels.
struct StripPanel {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const StripPanel&) const = default;
};

// Screen columns are counted from the chart's first line: with h the panel height and w the line
// width, line i covers columns [i * h / w, (i + 1) * h / w), so a column is the area average of
// the lines (and the parts of lines) under it, and of the pixels under each of its rows. A column
// only partly covered by lines is the average of what covers it.
struct ChartStrip {
    // Textures come from `textures`; without one the strip keeps its pixels only.
    explicit ChartStrip(TextureFactory* textures = nullptr) : textures(textures) {}

    std::vector<std::uint8_t> pixels;  // line after line, line_width bytes each; 0 black
    std::uint64_t line_width = 0;      // 1810 or 905; 0 while empty
    std::uint64_t line_count = 0;
    // Counts the times the lines were replaced (a clear, a restart), so that a view of them
    // knows when what it drew from is gone.
    std::uint64_t generation = 0;
    std::uint64_t clears = 0;  // grows at every clear: the next lines are another chart's

    // The panel's picture, `panel.width` columns wide and `panel.height` rows high, a ring: screen
    // column k sits in texture column k mod `panel.width`; row 0 is the top. Absent at start and
    // after every clear.
    std::unique_ptr<Texture> texture;
    StripPanel panel;               // the size the texture was drawn for
    std::uint64_t drawn_lines = 0;  // the lines the texture's columns were drawn from

    TextureFactory* textures;

    // Empties the strip and releases the texture; the pixel storage is kept for reuse.
    void clear();
};

// Applies one update of the receive session: appends rows that continue the strip, replaces it
// on a restart (or from row 0). An update that neither continues nor restarts the strip is
// dropped with a log line. The texture follows when the strip is next shown. Main thread.
void append_strip_rows(ChartStrip& strip, RowUpdate update);

// Screen columns the strip's lines cover at `panel_height`: ceil(line_count * height / width).
std::uint64_t strip_columns(const ChartStrip& strip, std::uint32_t panel_height);

// The area average of screen column `column` at `panel_height`: one grey value per row into
// `out` (panel_height values, the top row first).
void average_strip_column(const ChartStrip& strip, std::uint32_t panel_height, std::uint64_t column,
                          std::span<std::uint8_t> out);

// Brings the texture to `panel`: a new size is drawn afresh from the pixels (the visible columns
// only); otherwise only the columns of lines that arrived since are drawn, and written as one or
// two sub-rectangles.
void draw_strip_texture(ChartStrip& strip, StripPanel panel);

// Shows the strip in the remaining area of the current window, its texels copied one to one onto
// the window's pixels in at most two rectangles; the hint "hint-drop-wav" when there is nothing
// to show, sized by the frame's zoom. What it leaves unpainted stays as the window leaves it: the
// chart panel has no background, so that is the frame's opaque black.
void show_chart_strip(const shell::Localizer& localizer, ChartStrip& strip, Frame& frame);

}  // namespace app
