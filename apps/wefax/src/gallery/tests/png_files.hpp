// PNG files of every kind for the reader's tests, encoded here with libpng.
#pragma once

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace app::test {

// Defaults to 4 x 3 grey at 8 bits, not interlaced. colour and depth take libpng's constants and
// must form a pair PNG allows.
struct PngSpec {
    std::uint32_t width = 4;
    std::uint32_t height = 3;
    int colour = PNG_COLOR_TYPE_GRAY;
    int depth = 8;
    bool interlaced = false;
};

// Sample `c` of pixel (x, y): a pattern that differs across pixels and channels.
inline std::uint32_t sample(std::uint32_t x, std::uint32_t y, int c, int depth) {
    // Values stay below 2^depth. At depth 8, channel 0 of pixel (1, 0) is 37; at depth 1 it is 37
    // % 2 = 1. The values also serve as palette indexes, so they stay within the palette
    // encode_png builds.
    const std::uint32_t max = (1U << depth) - 1;
    return (x * 37 + y * 11 + static_cast<std::uint32_t>(c) * 5) % (max + 1);
}

// Grey and palette images have one sample per pixel, hence the default.
inline int channels(int colour) {
    switch (colour) {
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        case PNG_COLOR_TYPE_RGB:
            return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            return 4;
        default:
            return 1;
    }
}

// Write callback: appends each block libpng produces to the vector given as the io pointer.
inline void append(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

inline std::vector<std::uint8_t> encode_png(const PngSpec& spec) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, append, nullptr);
    png_set_IHDR(png, info, spec.width, spec.height, spec.depth, spec.colour,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // One entry per index a sample can hold, spread evenly over 0-255: at depth 4 there are 16
    // entries, 0, 17, ... 255. The palette is built for every spec but set only for palette
    // images.
    const int entries = 1 << std::min(spec.depth, 8);
    std::vector<png_color> palette(static_cast<std::size_t>(entries));
    for (int i = 0; i < entries; ++i) {
        const auto v = static_cast<png_byte>(i * 255 / (entries - 1));
        palette[static_cast<std::size_t>(i)] = png_color{v, v, v};
    }
    if (spec.colour == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette.data(), entries);
    png_write_info(png, info);
    const int n = channels(spec.colour);
    const int bytes_per_sample = spec.depth == 16 ? 2 : 1;
    std::vector<std::vector<std::uint8_t>> rows(spec.height);
    std::vector<png_bytep> pointers;
    for (std::uint32_t y = 0; y < spec.height; ++y) {
        std::vector<std::uint8_t>& row = rows[y];
        // Zero-filled because packed samples are OR-ed in. The 8 spare bytes lie beyond the row
        // that libpng reads.
        row.assign(static_cast<std::size_t>(spec.width) * n * bytes_per_sample + 8, 0);
        for (std::uint32_t x = 0; x < spec.width; ++x) {
            for (int c = 0; c < n; ++c) {
                const std::uint32_t v = sample(x, y, c, spec.depth);
                if (spec.depth == 16) {
                    // 16-bit samples are stored high byte first, as PNG requires.
                    row[(x * n + c) * 2] = static_cast<std::uint8_t>(v >> 8);
                    row[(x * n + c) * 2 + 1] = static_cast<std::uint8_t>(v);
                } else if (spec.depth == 8) {
                    row[x * n + c] = static_cast<std::uint8_t>(v);
                } else {  // packed, most significant bits first
                    // For depth 2 and x 5 the bit offset is 10, so the value goes into byte 1,
                    // shifted left by 8 - 2 - 2 = 4.
                    const std::uint32_t bit = x * spec.depth;
                    row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - spec.depth - bit % 8));
                }
            }
        }
        pointers.push_back(row.data());
    }
    // libpng splits the rows into passes itself when interlacing was chosen, and png_write_end
    // adds the closing chunk.
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace app::test
