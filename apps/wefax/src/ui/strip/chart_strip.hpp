// The chart as the window shows it: every line of the current chart as grey pixels, mirrored
// into a ring texture of at most 8192 columns, one chart line per column, pixel 0 at the bottom.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/texture.hpp"
#include "shared/snapshot_data.hpp"
#include "shell/i18n.hpp"

namespace app {

inline constexpr std::uint64_t STRIP_MIN_CAPACITY = 1024;
inline constexpr std::uint64_t STRIP_MAX_CAPACITY = 8192;
inline constexpr const char* STRIP_TEXTURE_LABEL = "wefax-strip";

struct ChartStrip {
    // Textures come from `textures`; without one the strip keeps its pixels only.
    explicit ChartStrip(TextureFactory* textures = nullptr) : textures(textures) {}

    std::unique_ptr<Texture> texture;  // absent at start and after every clear
    std::vector<std::uint8_t> pixels;  // line after line, line_width bytes each; 0 black
    std::uint64_t line_width = 0;      // 1810 or 905; 0 while empty
    std::uint64_t capacity = 0;        // texture width in lines: 0, or a power of two 1024-8192
    std::uint64_t line_count = 0;

    TextureFactory* textures;

    // Empties the strip and releases the texture; the pixel storage is kept for reuse.
    void clear();
};

// Applies one update of the receive session: appends rows that continue the strip, replaces it
// on a restart (or from row 0), grows the texture and uploads what changed. An update that
// neither continues nor restarts the strip is dropped with a log line. Main thread.
void append_strip_rows(ChartStrip& strip, RowUpdate update);

// Writes lines [first, end) into the texture, at most `capacity` of the newest, in chunks that
// never cross the ring's end.
void upload_strip_rows(ChartStrip& strip, std::uint64_t first, std::uint64_t end);

// Draws the strip over the remaining area of the current window, newest line at the right and
// each line scaled to the full height; the hint "hint-drop-wav" when there is nothing to show.
// What it leaves unpainted stays as the window leaves it: the chart panel has no background, so
// that is the frame's opaque black.
// `pixels_per_point` sizes the hint's text.
void show_chart_strip(const shell::Localizer& localizer, const ChartStrip& strip,
                      float pixels_per_point = 1.0F);

}  // namespace app
