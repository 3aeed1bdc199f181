#include "gallery/thumbnail.hpp"

#include <algorithm>
#include <cmath>

namespace app {
namespace {

// In units of 1 / (in * out): input pixel i covers [i * out, (i + 1) * out), output pixel o
// covers [o * in, (o + 1) * in). With out <= in an input pixel meets at most two output pixels:
// the first is returned with its share, the rest of `out` goes to the next one.
struct Share {
    std::uint32_t first;
    std::uint64_t weight;  // of `first`; out - weight goes to first + 1
};

Share share(std::uint64_t i, std::uint64_t in, std::uint64_t out) {
    const std::uint64_t start = i * out;
    const std::uint64_t first = start / in;
    const std::uint64_t boundary = (first + 1) * in;
    const std::uint64_t weight = std::min(out, boundary - start);
    return {static_cast<std::uint32_t>(first), weight};
}

}  // namespace

ThumbnailSize thumbnail_size(std::uint32_t width, std::uint32_t height, std::uint32_t box) {
    if (width == 0 || height == 0 || box == 0) return {};
    const auto scaled = [](std::uint32_t side, std::uint32_t long_side, std::uint32_t fitted) {
        const double exact = static_cast<double>(side) * fitted / long_side;
        return std::clamp(static_cast<std::uint32_t>(std::lround(exact)), 1U, side);
    };
    if (width >= height) {
        const std::uint32_t w = std::min(box, width);
        return {w, scaled(height, width, w)};
    }
    const std::uint32_t h = std::min(box, height);
    return {scaled(width, height, h), h};
}

void ThumbnailSink::begin(std::uint32_t width, std::uint32_t height) {
    in_width_ = width;
    in_height_ = height;
    out_ = thumbnail_size(width, height, box_);
    sums_.assign(static_cast<std::size_t>(out_.width) * out_.height, 0);
    row_sums_.assign(static_cast<std::size_t>(out_.width) + 1, 0);
    // The same for every row: worked out once, not per pixel.
    column_shares_.resize(width);
    for (std::uint32_t x = 0; x < width; ++x) {
        const Share s = share(x, width, out_.width);
        column_shares_[x] = {s.first, static_cast<std::uint32_t>(s.weight)};
    }
}

void ThumbnailSink::row(std::uint32_t y, std::span<const std::uint8_t> grey) {
    if (out_.width == 0 || y >= in_height_) return;
    std::fill(row_sums_.begin(), row_sums_.end(), 0);
    const std::size_t n = std::min<std::size_t>(grey.size(), in_width_);
    const std::uint64_t out_width = out_.width;
    for (std::size_t x = 0; x < n; ++x) {
        const ColumnShare s = column_shares_[x];
        row_sums_[s.first] += grey[x] * std::uint64_t{s.weight};
        row_sums_[s.first + 1] += grey[x] * (out_width - s.weight);
    }
    const Share s = share(y, in_height_, out_.height);
    const auto add = [&](std::uint32_t out_row, std::uint64_t weight) {
        if (out_row >= out_.height || weight == 0) return;
        std::uint64_t* sums = sums_.data() + static_cast<std::size_t>(out_row) * out_.width;
        for (std::uint32_t o = 0; o < out_.width; ++o) sums[o] += row_sums_[o] * weight;
    };
    add(s.first, s.weight);
    add(s.first + 1, out_.height - s.weight);
}

GreyImage ThumbnailSink::image() const {
    GreyImage image{out_.width, out_.height, {}};
    image.pixels.resize(sums_.size());
    // Each output pixel gathered in_width * in_height units of weight.
    const std::uint64_t area = static_cast<std::uint64_t>(in_width_) * in_height_;
    for (std::size_t i = 0; i < sums_.size(); ++i) {
        image.pixels[i] = static_cast<std::uint8_t>((sums_[i] + area / 2) / area);
    }
    return image;
}

std::expected<GreyImage, std::string> read_png_thumbnail(std::span<const std::uint8_t> bytes,
                                                         const PngLimits& limits,
                                                         std::uint32_t box) {
    ThumbnailSink sink(box);
    if (auto decoded = decode_grey_png(bytes, limits, sink); !decoded) {
        return std::unexpected(std::move(decoded.error()));
    }
    return sink.image();
}

}  // namespace app
