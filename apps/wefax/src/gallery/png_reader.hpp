// Reading PNG files the program did not necessarily write: any PNG becomes 8-bit grey rows, and a
// damaged, truncated or hostile file is refused with a reason instead of taking the program down
// or its memory away. The folder of received charts may hold anything.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace app {

// What a file may ask of the reader. The defaults take every chart the program saves (1810
// pixels wide, at most 30 minutes of lines at 240 LPM) with room to spare.
struct PngLimits {
    std::uint32_t max_width = 16384;
    std::uint32_t max_height = 65536;
    std::uint64_t max_pixels = 64ULL << 20;  // width * height
    std::uint64_t max_file_bytes = 128ULL << 20;
    std::uint32_t max_chunk_bytes = 8U << 20;       // one ancillary chunk held in memory
    std::uint32_t max_chunks = 256;                 // ancillary chunks kept
    std::uint64_t max_decoder_bytes = 16ULL << 20;  // all that libpng and zlib hold at once
};

struct GreyImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // row after row, the top row first; 0 black

    bool operator==(const GreyImage&) const = default;
};

// Takes the rows as they are decoded, top to bottom, each `width` bytes of grey.
class GreyRowSink {
  public:
    virtual ~GreyRowSink() = default;
    virtual void begin(std::uint32_t width, std::uint32_t height) = 0;
    virtual void row(std::uint32_t y, std::span<const std::uint8_t> grey) = 0;
};

// Decodes a PNG held in memory: palette, grey of any depth, RGB and alpha all end as 8-bit grey
// (alpha dropped, 16 bits scaled down). Ancillary chunks (colour profiles, text, gamma) are
// skipped unread. The error is a short English text.
std::expected<void, std::string> decode_grey_png(std::span<const std::uint8_t> bytes,
                                                 const PngLimits& limits, GreyRowSink& sink);

std::expected<GreyImage, std::string> read_grey_png(std::span<const std::uint8_t> bytes,
                                                    const PngLimits& limits = {});

// A regular file's bytes, at most limits.max_file_bytes. Opened without blocking, so that a pipe
// or a device someone left in the folder cannot hold the reader.
std::expected<std::vector<std::uint8_t>, std::string> read_png_file_bytes(
    const std::filesystem::path& path, const PngLimits& limits = {});

std::expected<GreyImage, std::string> read_grey_png_file(const std::filesystem::path& path,
                                                         const PngLimits& limits = {});

}  // namespace app
