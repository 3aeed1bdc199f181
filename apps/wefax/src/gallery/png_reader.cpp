/*
 * Turns PNG bytes, from memory or from a file, into 8-bit grey rows handed to a GreyRowSink, and
 * refuses damaged or oversized input with a short message. decode_grey_png checks the signature
 * and sets up a ReadState that libpng's read, error and allocation callbacks all share. The read
 * callback walks the byte span, the allocator charges each block against a budget, and the error
 * callback records the first message and longjmps back into decode. decode sets limits and
 * transforms, reads the rows and passes them to the sink. read_grey_png uses a sink that fills a
 * GreyImage, and read_grey_png_file first loads the bytes through read_png_file_bytes.
 */
#include "gallery/png_reader.hpp"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace app {
namespace {

// What the libpng callbacks share with the decoder; plain data, since libpng unwinds with
// longjmp.
struct ReadState {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    // Position of the next byte read_from_memory hands out; it never passes size.
    std::size_t offset = 0;
    std::uint64_t budget = 0;  // bytes libpng may still allocate
    // First error text. It stays empty until fail or on_png_error writes it, and decode_grey_png
    // returns it as the error.
    std::array<char, 160> message{};
};

// Every allocation of libpng and zlib comes out of the budget: a chunk that claims a huge
// decompressed size fails as out of memory instead of taking it.
constexpr std::size_t ALLOCATION_HEADER = alignof(std::max_align_t);

// The size test comes first so that budget - size cannot wrap. A block is refused unless the
// budget covers both it and its header: with a 16-byte header and 1000 bytes left, 900 is granted
// and the budget falls to 84, but 990 is refused. The size goes into the header so release can
// credit exactly what was charged. The pointer returned sits a whole max_align_t past malloc's, so
// it keeps malloc's alignment.
png_voidp allocate(png_structp png, png_alloc_size_t size) {
    auto* state = static_cast<ReadState*>(png_get_mem_ptr(png));
    if (size > state->budget || state->budget - size < ALLOCATION_HEADER) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(size + ALLOCATION_HEADER));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &size, sizeof size);
    state->budget -= size + ALLOCATION_HEADER;
    return block + ALLOCATION_HEADER;
}

// Steps back over the header to find the size allocate stored. It credits size plus header, which
// puts the budget back where it was before the matching allocate.
void release(png_structp png, png_voidp pointer) {
    if (pointer == nullptr) return;
    auto* state = static_cast<ReadState*>(png_get_mem_ptr(png));
    unsigned char* block = static_cast<unsigned char*>(pointer) - ALLOCATION_HEADER;
    png_alloc_size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    state->budget += size + ALLOCATION_HEADER;
    std::free(block);
}

// Ancillary chunks say nothing the grey picture needs; some (a colour profile, compressed text)
// are decompressed by libpng into buffers of the size they claim.
constexpr png_byte IGNORED_CHUNKS[] =
    "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0"
    "sTER\0tEXt\0tIME\0zTXt";
// 18 four-letter names, each followed by a NUL. The literal's own terminator is the last NUL, so
// the array is 90 bytes, and the assert ties that to the count.
constexpr int IGNORED_CHUNK_COUNT = 18;
static_assert(sizeof IGNORED_CHUNKS == IGNORED_CHUNK_COUNT * 5);

// Only the first message is kept, so an earlier text is not replaced. A libpng error handler must
// not return, so this jumps to the setjmp in decode, which frees libpng's structures.
void on_png_error(png_structp png, png_const_charp message) {
    auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
    if (state->message[0] == '\0') {
        std::snprintf(state->message.data(), state->message.size(), "%s", message);
    }
    std::longjmp(png_jmpbuf(png), 1);
}

// Warnings are dropped; only errors stop the decode.
void on_png_warning(png_structp, png_const_charp) {}

// Compares the bytes remaining rather than offset + length, which cannot wrap. png_error never
// returns, so a truncated file ends the decode with this text.
void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
    auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
    if (state->size - state->offset < length) png_error(png, "the file ends too early");
    std::memcpy(out, state->data + state->offset, length);
    state->offset += length;
}

// Overwrites any earlier message, unlike on_png_error.
void fail(ReadState& state, const char* text) {
    std::snprintf(state.message.data(), state.message.size(), "%s", text);
}

// Room for the decoded rows, owned by the caller so that a longjmp leaks nothing.
struct RowBuffers {
    std::vector<std::uint8_t> rows;
};

// Only trivially destructible locals live here: a libpng error longjmps back to setjmp.
bool decode(ReadState& state, const PngLimits& limits, GreyRowSink& sink, RowBuffers& buffers) {
    // state is both the error pointer and the allocator's pointer, so the read struct itself is
    // paid for from the budget; with too small a budget creation yields null.
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &state, on_png_error,
                                               on_png_warning, &state, allocate, release);
    if (png == nullptr) {
        fail(state, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        fail(state, "out of memory");
        return false;
    }
    // Each later libpng error lands here with state.message already written by on_png_error.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &state, read_from_memory);
    // libpng checks these while reading the header, so an over-large width or height ends in the
    // setjmp branch before any row is read.
    png_set_user_limits(png, limits.max_width, limits.max_height);
    png_set_chunk_cache_max(png, limits.max_chunks);
    png_set_chunk_malloc_max(png, limits.max_chunk_bytes);
    // The first call makes libpng skip chunks it does not know. The second does the same for the
    // listed known ancillary chunks, so they are passed over without being decompressed.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, IGNORED_CHUNKS, IGNORED_CHUNK_COUNT);
    png_read_info(png, info);

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int colour = 0;
    int interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    // Multiplied in 64 bits so two 32-bit sides cannot overflow: 100 x 100 = 10000 passes a limit
    // of 10000 and is refused at 9999.
    if (static_cast<std::uint64_t>(width) * height > limits.max_pixels) {
        fail(state, "the image is too large");
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // A palette becomes RGB and then grey through the step below. Grey of 1, 2 or 4 bits widens to
    // 8, 16-bit samples scale to 8 and alpha is dropped. In rgb_to_gray the 1 asks for no warning
    // or error on coloured pixels, and the negative weights take libpng's defaults.
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (depth == 16) png_set_scale_16(png);
    if ((colour & PNG_COLOR_MASK_ALPHA) != 0) png_set_strip_alpha(png);
    if ((colour & PNG_COLOR_MASK_COLOR) != 0 || colour == PNG_COLOR_TYPE_PALETTE) {
        png_set_rgb_to_gray_fixed(png, 1, -1, -1);
    }
    // Gives the number of passes: 7 for an Adam7 file, 1 otherwise.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // After the transforms a row must be exactly width one-byte samples. Anything else is refused
    // rather than handed to a sink that expects width bytes.
    if (png_get_channels(png, info) != 1 || png_get_bit_depth(png, info) != 8 ||
        png_get_rowbytes(png, info) != width) {
        fail(state, "the image cannot be read as grey");
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }

    // If a later error longjmps out, the sink has already had begin and possibly some rows.
    sink.begin(width, height);
    // An interlaced image comes together only after its last pass; a plain one row by row.
    const std::size_t held_rows = passes > 1 ? height : 1;
    // For 1810 x 100 this is 181000 bytes interlaced and 1810 plain. The buffer is zero-filled
    // because each pass writes only its own pixels into a row that keeps the earlier passes.
    buffers.rows.assign(static_cast<std::size_t>(width) * held_rows, 0);
    std::uint8_t* rows = buffers.rows.data();
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            std::uint8_t* row = passes > 1 ? rows + static_cast<std::size_t>(y) * width : rows;
            png_read_row(png, row, nullptr);
            // A plain row goes out at once, and the single buffer is reused for the next row.
            if (passes == 1) sink.row(y, std::span<const std::uint8_t>(row, width));
        }
    }
    // Only after the last pass is every pixel in place.
    if (passes > 1) {
        for (png_uint_32 y = 0; y < height; ++y) {
            sink.row(y, std::span<const std::uint8_t>(rows + static_cast<std::size_t>(y) * width,
                                                      width));
        }
    }
    // What follows the image data (text, time) is not wanted.
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

class ImageSink final : public GreyRowSink {
  public:
    // Keeps a pointer, so the image must outlive the sink.
    explicit ImageSink(GreyImage& image) : image_(&image) {}
    void begin(std::uint32_t width, std::uint32_t height) override {
        image_->width = width;
        image_->height = height;
        image_->pixels.assign(static_cast<std::size_t>(width) * height, 0);
    }
    // Copies grey.size() bytes into row y. decode sends only rows of width bytes, and only after
    // begin has sized the image.
    void row(std::uint32_t y, std::span<const std::uint8_t> grey) override {
        std::memcpy(image_->pixels.data() + static_cast<std::size_t>(y) * image_->width,
                    grey.data(), grey.size());
    }

  private:
    GreyImage* image_;
};

}  // namespace

std::expected<void, std::string> decode_grey_png(std::span<const std::uint8_t> bytes,
                                                 const PngLimits& limits, GreyRowSink& sink) {
    // The 8-byte signature is checked before libpng sees the data; fewer than 8 bytes cannot hold
    // it.
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) {
        return std::unexpected(std::string("not a PNG file"));
    }
    ReadState state;
    state.data = bytes.data();
    state.size = bytes.size();
    state.budget = limits.max_decoder_bytes;
    RowBuffers buffers;
    // buffers lives here, outside the frame a longjmp skips, so its vector is freed by the
    // ordinary end of scope.
    if (!decode(state, limits, sink, buffers))
        return std::unexpected(std::string(state.message.data()));
    return {};
}

std::expected<GreyImage, std::string> read_grey_png(std::span<const std::uint8_t> bytes,
                                                    const PngLimits& limits) {
    GreyImage image;
    ImageSink sink(image);
    if (auto decoded = decode_grey_png(bytes, limits, sink); !decoded) {
        return std::unexpected(std::move(decoded.error()));
    }
    return image;
}

std::expected<std::vector<std::uint8_t>, std::string> read_png_file_bytes(
    const std::filesystem::path& path, const PngLimits& limits) {
    // O_NONBLOCK lets open return at once on a FIFO with no writer, so fstat can refuse it.
    // O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // errno is saved first because close may change it.
        const int error = errno;
        ::close(fd);
        return std::unexpected(std::string(std::strerror(error)));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::unexpected(std::string("not a regular file"));
    }
    // Checked before any buffer is allocated.
    if (static_cast<std::uint64_t>(info.st_size) > limits.max_file_bytes) {
        ::close(fd);
        return std::unexpected(std::string("the file is too large"));
    }
    // Reads at most the size fstat reported; bytes added later are not read.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    // The file may shrink while read (another program rewrites it): what was read is kept.
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return std::unexpected(std::string(std::strerror(error)));
        }
        // End of file before st_size bytes means the file shrank; the resize below keeps the
        // shorter content.
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    bytes.resize(done);
    return bytes;
}

std::expected<GreyImage, std::string> read_grey_png_file(const std::filesystem::path& path,
                                                         const PngLimits& limits) {
    auto bytes = read_png_file_bytes(path, limits);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return read_grey_png(*bytes, limits);
}

}  // namespace app
