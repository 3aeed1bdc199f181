/*
 * Fuzz check for the grey PNG reader: the same bytes are decoded whole and as a thumbnail under
 * small limits, and both results must agree on whether the file is accepted. An accepted picture
 * is checked against the limits and for a full pixel buffer, then its rows are replayed through a
 * ThumbnailSink, whose result must equal the decoded thumbnail and match thumbnail_size. Any
 * failed check goes through expect, which aborts.
 */
#include <span>
#include <string>

#include "gallery/png_reader.hpp"
#include "gallery/thumbnail.hpp"
#include "harness.hpp"
#include "scratch.hpp"

namespace fuzz {

int png_input(const std::uint8_t* data, std::size_t size) {
    // Small limits keep each run quick; the checks are the same at any size.
    const app::PngLimits limits{.max_width = 4096,
                                .max_height = 4096,
                                .max_pixels = 1U << 22,
                                .max_file_bytes = 1U << 20,
                                .max_chunk_bytes = 1U << 16,
                                .max_chunks = 64};
    const std::span<const std::uint8_t> bytes(data, size);
    // Both readers take the same span and limits, so any disagreement between them comes from the
    // readers alone.
    const auto image = app::read_grey_png(bytes, limits);
    const auto thumbnail = app::read_png_thumbnail(bytes, limits);
    expect(image.has_value() == thumbnail.has_value(),
           "the picture and its thumbnail disagree on whether the file can be read");
    if (!image) {
        expect(!image.error().empty() && !thumbnail.error().empty(), "a refusal without a reason");
        return 0;
    }
    expect(image->width >= 1 && image->height >= 1, "accepted an empty picture");
    // The cast to 64 bits keeps width times height from wrapping in 32-bit arithmetic before it is
    // compared with max_pixels.
    expect(image->width <= limits.max_width && image->height <= limits.max_height &&
               static_cast<std::uint64_t>(image->width) * image->height <= limits.max_pixels,
           "accepted a picture beyond the limits");
    expect(image->pixels.size() == static_cast<std::size_t>(image->width) * image->height,
           "a picture whose pixels do not fill it");

    // The thumbnail made while decoding is the one made from the decoded rows.
    app::ThumbnailSink sink;
    // Rows go to the sink top to bottom after begin, each a width-long slice of the row-major
    // pixel buffer; the subspan is in bounds only because the size check above passed.
    sink.begin(image->width, image->height);
    for (std::uint32_t y = 0; y < image->height; ++y) {
        sink.row(y, std::span(image->pixels)
                        .subspan(static_cast<std::size_t>(y) * image->width, image->width));
    }
    const app::GreyImage from_rows = sink.image();
    expect(from_rows == *thumbnail, "the thumbnail differs from the decoded picture's");
    // The decoded thumbnail must take exactly the dimensions thumbnail_size picks and stay within
    // the THUMBNAIL_SIZE box on both sides.
    const app::ThumbnailSize fitted = app::thumbnail_size(image->width, image->height);
    expect(thumbnail->width == fitted.width && thumbnail->height == fitted.height &&
               thumbnail->width <= app::THUMBNAIL_SIZE && thumbnail->height <= app::THUMBNAIL_SIZE,
           "a thumbnail that does not fit its box");
    return 0;
}

}  // namespace fuzz
