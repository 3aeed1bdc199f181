#pragma once

// Reads a PNG back for the tests, reporting the stored format as it is in the file.

#include <png.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace app::testing {

struct GreyImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool stored_as_grey8 = false;  // colour type grey, 8 bits, no alpha, no colour map
    std::vector<std::uint8_t> pixels;
};

inline std::optional<GreyImage> read_png(const std::filesystem::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return std::nullopt;
    GreyImage out;
    out.width = image.width;
    out.height = image.height;
    out.stored_as_grey8 = image.format == PNG_FORMAT_GRAY;
    image.format = PNG_FORMAT_GRAY;
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

}  // namespace app::testing
