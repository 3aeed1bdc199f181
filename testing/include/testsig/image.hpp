#pragma once

// Grey rasters for test transmissions and the built-in test charts.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace testsig {

// Rows of 8-bit grey pixels, 0 black, 255 white, row after row.
struct GreyImage {
    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<std::uint8_t> pixels;

    GreyImage() = default;
    GreyImage(std::size_t w, std::size_t h, std::uint8_t fill = 255)
        : width(w), height(h), pixels(w * h, fill) {}

    std::uint8_t& at(std::size_t x, std::size_t y) { return pixels[y * width + x]; }
    std::uint8_t at(std::size_t x, std::size_t y) const { return pixels[y * width + x]; }
    std::span<const std::uint8_t> row(std::size_t y) const {
        return std::span<const std::uint8_t>(pixels).subspan(y * width, width);
    }
};

// A non-owning view of rows of grey pixels (a decoded chart, a raster's bytes).
// The row count is pixels.size() / width.
struct GreyView {
    std::span<const std::uint8_t> pixels;
    std::size_t width = 0;

    GreyView() = default;
    GreyView(std::span<const std::uint8_t> p, std::size_t w) : pixels(p), width(w) {}
    // Implicit, so that an image goes wherever a view is asked for.
    GreyView(const GreyImage& image) : pixels(image.pixels), width(image.width) {}

    std::size_t rows() const { return width == 0 ? 0 : pixels.size() / width; }
    std::span<const std::uint8_t> row(std::size_t y) const {
        return pixels.subspan(y * width, width);
    }
};

// Sharp vertical, horizontal and diagonal lines (4 to 8 pixels wide), black and grey blocks,
// a checkerboard band and a horizontal grey ramp on white, scaled to any size, so that slant,
// phase and resolution errors show. Deterministic.
GreyImage test_chart(std::size_t width, std::size_t height);

// A weather-map-like chart: isobar-like contours of a smooth random field, a few jagged
// coastlines and blocks of text-like glyphs on white, with no long vertical lines.
// The same seed gives the same chart.
GreyImage map_chart(std::size_t width, std::size_t height, std::uint64_t seed);

}  // namespace testsig
