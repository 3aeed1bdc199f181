// wefax-icon-sizes <icon.png> <folder> <size>...: writes the icon at each size as
// <folder>/<size>x<size>/apps/velmaris-wefax.png, the hicolor theme's layout. Each pixel is the
// area average of the source pixels it covers, in premultiplied alpha so that transparent
// pixels lend no colour to the edges.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Pixels are stored row by row, four doubles each in R, G, B, A order, so rgba holds width times
// height times 4 values.
struct Image {
    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<double> rgba;  // premultiplied, 0..1
};

// Averages the rows or columns of `in` down to `size` along one axis.
Image shrink(const Image& in, std::size_t size, bool horizontal) {
    // Each output pixel i covers source span [i*scale, (i+1)*scale). Going from 100 to 32, scale
    // is 3.125, so pixel 1 covers [3.125, 6.25): source 3 weighs 0.875, sources 4 and 5 weigh 1,
    // and source 6 weighs 0.25, for a total of 3.125.
    const std::size_t from = horizontal ? in.width : in.height;
    Image out;
    out.width = horizontal ? size : in.width;
    out.height = horizontal ? in.height : size;
    out.rgba.assign(out.width * out.height * 4, 0.0);
    const double scale = static_cast<double>(from) / static_cast<double>(size);
    const std::size_t lines = horizontal ? in.height : in.width;
    for (std::size_t line = 0; line < lines; ++line) {
        for (std::size_t i = 0; i < size; ++i) {
            const double start = static_cast<double>(i) * scale;
            const double end = start + scale;
            double sum[4] = {0, 0, 0, 0};
            // Starting from the floor of start picks up the partly covered first pixel; the weight
            // below trims both partly covered ends.
            for (auto j = static_cast<std::size_t>(start); static_cast<double>(j) < end; ++j) {
                const double weight = std::min(end, static_cast<double>(j + 1)) -
                                      std::max(start, static_cast<double>(j));
                // A horizontal pass walks along row `line`; a vertical pass walks down column
                // `line`, stepping by the row width.
                const std::size_t at = horizontal ? line * in.width + j : j * in.width + line;
                for (int c = 0; c < 4; ++c) sum[c] += weight * in.rgba[at * 4 + c];
            }
            const std::size_t at = horizontal ? line * out.width + i : i * out.width + line;
            // The weights of a span add up to scale, so dividing by it turns the sum into an
            // average; size must not be zero.
            for (int c = 0; c < 4; ++c) out.rgba[at * 4 + c] = sum[c] / scale;
        }
    }
    return out;
}

// Undoes the premultiplication and rounds each channel to 8 bits; returns false if libpng cannot
// write the file.
bool write_png(const std::filesystem::path& path, const Image& image) {
    std::vector<png_byte> bytes(image.rgba.size());
    for (std::size_t p = 0; p < image.width * image.height; ++p) {
        const double alpha = image.rgba[p * 4 + 3];
        for (int c = 0; c < 3; ++c) {
            // A fully transparent pixel has no colour to recover, so it is written as black and
            // the division by zero alpha is avoided.
            const double value = alpha > 0.0 ? image.rgba[p * 4 + c] / alpha : 0.0;
            bytes[p * 4 + c] =
                static_cast<png_byte>(std::lround(std::clamp(value, 0.0, 1.0) * 255));
        }
        bytes[p * 4 + 3] = static_cast<png_byte>(std::lround(std::clamp(alpha, 0.0, 1.0) * 255));
    }
    png_image out{};
    out.version = PNG_IMAGE_VERSION;
    out.width = static_cast<png_uint_32>(image.width);
    out.height = static_cast<png_uint_32>(image.height);
    out.format = PNG_FORMAT_RGBA;
    // A row stride of 0 tells libpng the rows are packed at width times 4 bytes.
    return png_image_write_to_file(&out, path.c_str(), 0, bytes.data(), 0, nullptr) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Exit status 2 means bad arguments and 1 means the icon could not be read or written.
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <icon.png> <folder> <size>...\n", argv[0]);
        return 2;
    }
    png_image in{};
    in.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&in, argv[1]) == 0) {
        std::fprintf(stderr, "%s: %s\n", argv[1], in.message);
        return 1;
    }
    // Setting the format before finish_read makes libpng convert any input PNG to 8-bit RGBA,
    // which the loops below assume.
    in.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> bytes(PNG_IMAGE_SIZE(in));
    if (png_image_finish_read(&in, nullptr, bytes.data(), 0, nullptr) == 0) {
        std::fprintf(stderr, "%s: %s\n", argv[1], in.message);
        return 1;
    }
    Image source{in.width, in.height, std::vector<double>(bytes.size())};
    for (std::size_t p = 0; p < source.width * source.height; ++p) {
        const double alpha = bytes[p * 4 + 3] / 255.0;
        // Premultiplying: a red byte of 200 with alpha byte 128 becomes 200/255 times about 0.502,
        // roughly 0.394.
        for (int c = 0; c < 3; ++c) source.rgba[p * 4 + c] = bytes[p * 4 + c] / 255.0 * alpha;
        source.rgba[p * 4 + 3] = alpha;
    }
    for (int i = 3; i < argc; ++i) {
        // Text that is not a number parses as 0 and is refused by the check below.
        const std::size_t size = std::strtoul(argv[i], nullptr, 10);
        // Only shrinking is supported, so a size larger than either side of the source is refused.
        if (size == 0 || size > source.width || size > source.height) {
            std::fprintf(stderr, "%s: not a size between 1 and the icon's own\n", argv[i]);
            return 2;
        }
        // Each pass averages along one axis; the vertical pass runs on the result of the
        // horizontal one.
        const Image scaled = shrink(shrink(source, size, true), size, false);
        const std::string name = std::to_string(size);
        const std::filesystem::path folder =
            std::filesystem::path(argv[2]) / (name + "x" + name) / "apps";
        // This overload throws std::filesystem::filesystem_error if the folders cannot be made.
        std::filesystem::create_directories(folder);
        if (!write_png(folder / "velmaris-wefax.png", scaled)) {
            std::fprintf(stderr, "%s: could not be written\n",
                         (folder / "velmaris-wefax.png").c_str());
            return 1;
        }
    }
    return 0;
}
