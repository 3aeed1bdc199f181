#include "ui/strip/chart_strip.hpp"

#include <imgui.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>

#include "shell/log.hpp"

namespace app {

namespace {

constexpr const char* DISCONTINUOUS = "dropped a run of columns that did not continue the strip";

std::uint64_t wanted_capacity(std::uint64_t line_count) {
    return std::min(std::bit_ceil(std::max(line_count, STRIP_MIN_CAPACITY)), STRIP_MAX_CAPACITY);
}

// Float to count, saturating: negative and NaN give 0.
std::uint64_t saturating_count(float value) {
    if (!(value > 0.0F)) {
        return 0;
    }
    if (value >= 18446744073709551615.0F) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(value);
}

}  // namespace

void ChartStrip::clear() {
    pixels.clear();
    line_width = 0;
    capacity = 0;
    line_count = 0;
    texture.reset();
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

    const std::uint64_t wanted = wanted_capacity(strip.line_count);
    std::uint64_t first = 0;
    if (!strip.texture || strip.capacity < wanted) {
        strip.capacity = wanted;
        strip.texture.reset();
        if (strip.textures != nullptr) {
            std::vector<std::uint8_t> black(strip.capacity * strip.line_width * 4, 0);
            for (std::size_t i = 3; i < black.size(); i += 4) {
                black[i] = 255;
            }
            strip.texture = strip.textures->create(
                STRIP_TEXTURE_LABEL, static_cast<std::uint32_t>(strip.capacity),
                static_cast<std::uint32_t>(strip.line_width), black,
                TextureOptions{.magnification = TextureFilter::Nearest,
                               .minification = TextureFilter::Linear});
        }
        first = strip.line_count > strip.capacity ? strip.line_count - strip.capacity : 0;
    } else if (reset) {
        first = strip.line_count > strip.capacity ? strip.line_count - strip.capacity : 0;
    } else {
        first = update.first_row;
    }
    upload_strip_rows(strip, first, strip.line_count);
}

void upload_strip_rows(ChartStrip& strip, std::uint64_t first, std::uint64_t end) {
    if (!strip.texture || strip.capacity == 0) {
        return;
    }
    if (end > strip.capacity) {
        first = std::max(first, end - strip.capacity);
    }
    const std::uint64_t width = strip.line_width;
    std::vector<std::uint8_t> image;
    while (first < end) {
        const std::uint64_t col = first % strip.capacity;
        const std::uint64_t n = std::min(strip.capacity - col, end - first);
        image.assign(n * width * 4, 0);
        for (std::uint64_t x = 0; x < n; ++x) {
            const std::uint64_t line_start = (first + x) * width;
            for (std::uint64_t y = 0; y < width; ++y) {
                const std::uint64_t index = line_start + (width - 1 - y);
                const std::uint8_t v = index < strip.pixels.size() ? strip.pixels[index] : 0;
                std::uint8_t* texel = &image[(y * n + x) * 4];
                texel[0] = v;
                texel[1] = v;
                texel[2] = v;
                texel[3] = 255;
            }
        }
        strip.texture->write(static_cast<std::uint32_t>(col), 0, static_cast<std::uint32_t>(n),
                             static_cast<std::uint32_t>(width), image);
        first += n;
    }
}

void show_chart_strip(const shell::Localizer& localizer, const ChartStrip& strip,
                      float pixels_per_point) {
    const ImVec2 top_left = ImGui::GetCursorScreenPos();
    const ImVec2 size = ImGui::GetContentRegionAvail();
    // Hover only: a dummy item takes no clicks.
    ImGui::Dummy(ImVec2(std::max(size.x, 1.0F), std::max(size.y, 1.0F)));
    const ImVec2 bottom_right(top_left.x + size.x, top_left.y + size.y);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The area is black without painting it: every frame starts cleared to opaque black and the
    // chart panel has no background. A painted rectangle would cost a blended pass over most of
    // the window on every frame, which is most of a frame's cost with software rendering.

    if (strip.texture && strip.line_width != 0 && strip.line_count != 0) {
        const float m = std::max(size.y / static_cast<float>(strip.line_width), FLT_MIN);
        std::uint64_t fit = saturating_count(size.x / m);
        if (fit == 0) {
            fit = 1;
        }
        const std::uint64_t shown = std::min({fit, strip.capacity, strip.line_count});
        std::uint64_t line = strip.line_count - shown;
        float x = top_left.x;
        const float capacity = static_cast<float>(strip.capacity);
        while (line < strip.line_count) {
            const std::uint64_t col = line % strip.capacity;
            const std::uint64_t n = std::min(strip.capacity - col, strip.line_count - line);
            const float width = static_cast<float>(n) * m;
            draw->AddImage(
                strip.texture->id(), ImVec2(x, top_left.y), ImVec2(x + width, bottom_right.y),
                ImVec2(static_cast<float>(col) / capacity, 0.0F),
                ImVec2(static_cast<float>(col + n) / capacity, 1.0F), IM_COL32(255, 255, 255, 255));
            x += width;
            line += n;
        }
        return;
    }
    const std::string hint = shell::translate(localizer, "hint-drop-wav");
    ImFont* font = ImGui::GetFont();
    const float text_size = 16.0F * pixels_per_point;
    const ImVec2 extent =
        font->CalcTextSizeA(text_size, FLT_MAX, 0.0F, hint.c_str(), hint.c_str() + hint.size());
    const ImVec2 at(top_left.x + (size.x - extent.x) * 0.5F,
                    top_left.y + (size.y - extent.y) * 0.5F);
    draw->AddText(font, text_size, at, IM_COL32(96, 96, 96, 255), hint.c_str(),
                  hint.c_str() + hint.size());
}

}  // namespace app
