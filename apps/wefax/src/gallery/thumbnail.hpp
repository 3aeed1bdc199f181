// A chart's thumbnail: the picture shrunk to fit a square box by averaging the area of the
// pixels under each thumbnail pixel, built while the rows are decoded (the whole chart is never
// held for it).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "gallery/png_reader.hpp"

namespace app {

// The box a thumbnail fits into, in pixels.
inline constexpr std::uint32_t THUMBNAIL_SIZE = 160;

struct ThumbnailSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ThumbnailSize&) const = default;
};

// The largest size within `box` x `box` with the image's aspect, never larger than the image
// and at least one pixel each way; zero for an empty image.
ThumbnailSize thumbnail_size(std::uint32_t width, std::uint32_t height,
                             std::uint32_t box = THUMBNAIL_SIZE);

// Area averaging as a row sink: after the last row, `image()` is the thumbnail.
class ThumbnailSink final : public GreyRowSink {
  public:
    explicit ThumbnailSink(std::uint32_t box = THUMBNAIL_SIZE) : box_(box) {}
    void begin(std::uint32_t width, std::uint32_t height) override;
    void row(std::uint32_t y, std::span<const std::uint8_t> grey) override;
    GreyImage image() const;

  private:
    std::uint32_t box_;
    std::uint32_t in_width_ = 0, in_height_ = 0;
    ThumbnailSize out_;
    std::vector<std::uint64_t> sums_;  // out_.height rows of out_.width weighted sums
    std::vector<std::uint64_t> row_sums_;
    // Which thumbnail column each pixel of a row goes to, and how much of it (the rest goes to the
    // next column).
    struct ColumnShare {
        std::uint32_t first;
        std::uint32_t weight;
    };
    std::vector<ColumnShare> column_shares_;
};

// The thumbnail of a PNG held in memory.
std::expected<GreyImage, std::string> read_png_thumbnail(std::span<const std::uint8_t> bytes,
                                                         const PngLimits& limits = {},
                                                         std::uint32_t box = THUMBNAIL_SIZE);

}  // namespace app
