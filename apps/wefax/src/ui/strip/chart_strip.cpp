#include "ui/strip/chart_strip.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "shell/log.hpp"

namespace app {

namespace {

constexpr const char* DISCONTINUOUS = "dropped a run of columns that did not continue the strip";

// One texel per screen pixel: nothing to filter.
constexpr TextureOptions STRIP_SAMPLING{.magnification = TextureFilter::Nearest,
                                        .minification = TextureFilter::Nearest};

// Length of the overlap of [a0, a1) and [b0, b1).
std::uint64_t overlap(std::uint64_t a0, std::uint64_t a1, std::uint64_t b0, std::uint64_t b1) {
    const std::uint64_t lo = std::max(a0, b0);
    const std::uint64_t hi = std::min(a1, b1);
    return hi > lo ? hi - lo : 0;
}

// Area average of one screen column, with whole-number weights: horizontally in units of 1/h of
// a line (column k covers [k * w, (k + 1) * w), line i covers [i * h, (i + 1) * h)), vertically
// in units of 1/h of a pixel (row r from the bottom covers [r * w, (r + 1) * w), pixel p covers
// [p * h, (p + 1) * h)). `sums` is scratch space kept between columns.
void average_column(const ChartStrip& strip, std::uint64_t h, std::uint64_t column,
                    std::vector<std::uint32_t>& sums, std::span<std::uint8_t> out) {
    const std::uint64_t w = strip.line_width;
    const std::uint64_t lo = column * w;
    const std::uint64_t hi = lo + w;
    const std::uint64_t end = std::min(strip.line_count, (hi + h - 1) / h);
    sums.assign(w, 0);
    std::uint64_t covered = 0;
    for (std::uint64_t i = lo / h; i < end; ++i) {
        // At most w, so that a sum stays below w * 255 and fits 32 bits.
        const auto weight = static_cast<std::uint32_t>(overlap(lo, hi, i * h, (i + 1) * h));
        covered += weight;
        const std::uint8_t* line = strip.pixels.data() + i * w;
        for (std::uint64_t p = 0; p < w; ++p) sums[p] += weight * line[p];
    }
    if (covered == 0) {
        std::fill(out.begin(), out.end(), std::uint8_t{0});
        return;
    }
    const std::uint64_t denominator = covered * w;
    for (std::uint64_t r = 0; r < h; ++r) {
        const std::uint64_t r0 = r * w;
        const std::uint64_t r1 = r0 + w;
        std::uint64_t total = 0;
        for (std::uint64_t p = r0 / h; p < w && p * h < r1; ++p) {
            total += overlap(r0, r1, p * h, (p + 1) * h) * sums[p];
        }
        out[h - 1 - r] = static_cast<std::uint8_t>((total + denominator / 2) / denominator);
    }
}

}  // namespace

void ChartStrip::clear() {
    pixels.clear();
    line_width = 0;
    line_count = 0;
    ++generation;
    ++clears;
    texture.reset();
    panel = {};
    drawn_lines = 0;
}

void append_strip_rows(ChartStrip& strip, RowUpdate update) {
    if (update.width == 0) {
        shell::log_line(DISCONTINUOUS);
        return;
    }
    if (update.width != strip.line_width) {
        strip.clear();
        strip.line_width = update.width;
    }
    const bool reset = update.first_row == 0 || update.restart;
    std::uint64_t base = 0;
    if (reset) {
        strip.pixels.clear();
        strip.drawn_lines = 0;
        ++strip.generation;
    } else if (update.first_row == strip.line_count) {
        base = strip.line_count;
    } else {
        shell::log_line(DISCONTINUOUS);
        return;
    }
    // Whole lines only, so that the pixels stay aligned to the line width.
    const std::uint64_t new_lines = update.pixels.size() / update.width;
    strip.pixels.insert(
        strip.pixels.end(), update.pixels.begin(),
        update.pixels.begin() + static_cast<std::ptrdiff_t>(new_lines * update.width));
    strip.line_count = base + new_lines;
}

std::uint64_t strip_columns(const ChartStrip& strip, std::uint32_t panel_height) {
    if (strip.line_width == 0) return 0;
    return (strip.line_count * panel_height + strip.line_width - 1) / strip.line_width;
}

void average_strip_column(const ChartStrip& strip, std::uint32_t panel_height, std::uint64_t column,
                          std::span<std::uint8_t> out) {
    if (strip.line_width == 0 || panel_height == 0 || out.size() < panel_height) return;
    std::vector<std::uint32_t> sums;
    average_column(strip, panel_height, column, sums, out.first(panel_height));
}

void draw_strip_texture(ChartStrip& strip, StripPanel panel) {
    if (strip.textures == nullptr || strip.line_width == 0 || panel.width == 0 ||
        panel.height == 0) {
        return;
    }
    if (!strip.texture || strip.panel != panel) {
        if (!strip.texture || strip.texture->width() != panel.width ||
            strip.texture->height() != panel.height) {
            strip.texture.reset();  // never two of them at once
            strip.texture = strip.textures->create(STRIP_TEXTURE_LABEL, panel.width, panel.height,
                                                   {}, STRIP_SAMPLING);
        }
        strip.panel = panel;
        strip.drawn_lines = 0;
    }
    if (strip.drawn_lines == strip.line_count && strip.line_count != 0) return;
    const std::uint64_t h = panel.height;
    const std::uint64_t columns = strip_columns(strip, panel.height);
    const std::uint64_t visible_from = columns > panel.width ? columns - panel.width : 0;
    // The column of the first line not drawn yet may hold the end of the line before it too.
    std::uint64_t from = std::max(strip.drawn_lines * h / strip.line_width, visible_from);
    strip.drawn_lines = strip.line_count;

    std::vector<std::uint32_t> sums;
    std::vector<std::uint8_t> column(h);
    std::vector<std::uint8_t> image;
    while (from < columns) {
        // A sub-rectangle never crosses the ring's end.
        const std::uint64_t at = from % panel.width;
        const std::uint64_t n = std::min(panel.width - at, columns - from);
        image.resize(n * h * 4);
        for (std::uint64_t x = 0; x < n; ++x) {
            average_column(strip, h, from + x, sums, column);
            for (std::uint64_t y = 0; y < h; ++y) {
                std::uint8_t* texel = &image[(y * n + x) * 4];
                texel[0] = column[y];
                texel[1] = column[y];
                texel[2] = column[y];
                texel[3] = 255;
            }
        }
        strip.texture->write(static_cast<std::uint32_t>(at), 0, static_cast<std::uint32_t>(n),
                             panel.height, image);
        from += n;
    }
}

void show_chart_strip(const shell::Localizer& localizer, ChartStrip& strip, Frame& frame) {
    const ImVec2 top_left = ImGui::GetCursorScreenPos();
    const ImVec2 size = ImGui::GetContentRegionAvail();
    // Hover only: a dummy item takes no clicks.
    ImGui::Dummy(ImVec2(std::max(size.x, 1.0F), std::max(size.y, 1.0F)));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The area is black without painting it: every frame starts cleared to opaque black and the
    // chart panel has no background. The chart is copied onto the window's pixels, under the
    // panels: a textured rectangle would cost a shaded and blended pass over most of the window
    // on every frame, which is most of a frame's cost with software rendering.

    // Whole pixels, so that each texel lands on one pixel.
    const float left = std::round(top_left.x);
    const float top = std::round(top_left.y);
    if (strip.line_width != 0 && strip.line_count != 0) {
        draw_strip_texture(
            strip,
            StripPanel{
                static_cast<std::uint32_t>(std::max(std::round(top_left.x + size.x) - left, 1.0F)),
                static_cast<std::uint32_t>(std::max(std::round(top_left.y + size.y) - top, 1.0F))});
    }
    if (strip.texture && strip.line_count != 0) {
        const StripPanel panel = strip.panel;
        const std::uint64_t columns = strip_columns(strip, panel.height);
        std::uint64_t column = columns > panel.width ? columns - panel.width : 0;
        auto x = static_cast<std::int32_t>(left);
        while (column < columns) {
            const std::uint64_t at = column % panel.width;
            const std::uint64_t n = std::min(panel.width - at, columns - column);
            frame.copy_to_window(TextureCopy{.texture = strip.texture.get(),
                                             .x = static_cast<std::uint32_t>(at),
                                             .y = 0,
                                             .width = static_cast<std::uint32_t>(n),
                                             .height = panel.height,
                                             .to_x = x,
                                             .to_y = static_cast<std::int32_t>(top)});
            x += static_cast<std::int32_t>(n);
            column += n;
        }
        return;
    }
    const std::string hint = shell::translate(localizer, "hint-drop-wav");
    ImFont* font = ImGui::GetFont();
    const float text_size = 16.0F * frame.zoom_factor();
    const ImVec2 extent =
        font->CalcTextSizeA(text_size, FLT_MAX, 0.0F, hint.c_str(), hint.c_str() + hint.size());
    const ImVec2 at(top_left.x + (size.x - extent.x) * 0.5F,
                    top_left.y + (size.y - extent.y) * 0.5F);
    draw->AddText(font, text_size, at, IM_COL32(96, 96, 96, 255), hint.c_str(),
                  hint.c_str() + hint.size());
}

}  // namespace app
