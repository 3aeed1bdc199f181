/*
 * Encodes a greyscale pixel buffer as an 8-bit PNG in a temporary file beside the target, then
 * moves that file onto the first free name derived from the target, so an existing file is never
 * overwritten. encode drives libpng, whose error and write callbacks record a message or an errno
 * in a WriteState and longjmp back into encode. write_grey_png then closes the descriptor, names
 * the file through take_free_name, and unlinks the temporary file on any failure. write_chart_file
 * derives the name from the time and format and checks the chart's size, and save_chart_file logs
 * the outcome.
 */
#include "charts/chart_png.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <png.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>

#include "shell/file.hpp"
#include "shell/log.hpp"
#include "shell/utf8.hpp"
#include "wefax/model.hpp"

namespace app {
namespace {

// What the libpng callbacks report back; plain data, since libpng unwinds with longjmp.
struct WriteState {
    // The temporary file's descriptor, which write_to_fd writes to directly.
    int fd = -1;
    // The errno of a failed write; when set, it is reported instead of libpng's message.
    int os_error = 0;
    std::array<char, 256> message{};
};

// Only the first message is kept. This never returns: the longjmp lands in encode's setjmp, which
// frees the libpng structures and reports failure.
void on_png_error(png_structp png, png_const_charp message) {
    auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
    if (state->message[0] == '\0') {
        std::snprintf(state->message.data(), state->message.size(), "%s", message);
    }
    std::longjmp(png_jmpbuf(png), 1);
}

// Warnings are dropped and do not stop the write.
void on_png_warning(png_structp, png_const_charp) {}

// Loops because write may accept fewer bytes than asked. An interrupted call is retried, and any
// other failure records errno and raises a libpng error, which does not return.
void write_to_fd(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    while (length > 0) {
        const ssize_t written = ::write(state->fd, data, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            state->os_error = errno;
            png_error(png, "write error");
        }
        data += written;
        length -= static_cast<png_size_t>(written);
    }
}

// There is nothing to flush, because each chunk already went to the descriptor through write.
void flush_fd(png_structp) {}

// Only trivially destructible locals live here: a libpng error longjmps back to setjmp.
bool encode(WriteState& state, const std::uint8_t* pixels, std::uint32_t width,
            std::uint32_t height) {
    // The WriteState is passed as the error pointer, so on_png_error can fill in its message.
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_png_error, on_png_warning);
    if (png == nullptr) {
        std::snprintf(state.message.data(), state.message.size(), "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(state.message.data(), state.message.size(), "out of memory");
        return false;
    }
    // Control comes back here with a nonzero value when a callback longjmps; the structures are
    // freed and false is returned, leaving the message or errno in state.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &state, write_to_fd, flush_fd);
    // One byte per pixel, so each row is width bytes long and row r starts at pixels + r * width;
    // for example, width 1810 puts row 2 at offset 3620.
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t row = 0; row < height; ++row) {
        // libpng takes a non-const row pointer but does not write through it.
        png_write_row(png, const_cast<png_bytep>(pixels + static_cast<std::size_t>(row) * width));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::string os_text(int error) { return std::strerror(error); }

std::filesystem::path numbered_path(const std::filesystem::path& path, unsigned number) {
    // Number 1 is the plain name; any other number puts "-N" before the extension, so
    // dir/chart.png with 3 becomes dir/chart-3.png.
    if (number == 1) return path;
    return path.parent_path() /
           fmt::format("{}-{}{}", path.stem().string(), number, path.extension().string());
}

// Gives the written temporary file the first free name; an errno value when none can be had.
std::expected<std::filesystem::path, int> take_free_name(const std::filesystem::path& temp,
                                                         const std::filesystem::path& path) {
    // renameat2 with RENAME_NOREPLACE fails with EEXIST instead of replacing, so each taken name
    // moves the search on to the next number.
    for (unsigned number = 1; number <= MAX_NAME_NUMBER; ++number) {
        const std::filesystem::path name = numbered_path(path, number);
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
            return name;
        }
        if (errno == EEXIST) continue;
        // EINVAL, ENOSYS and EOPNOTSUPP mean the exclusive rename is not available here; any other
        // error ends the search.
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return std::unexpected(errno);
        // A file system without an exclusive rename: claim the name, then rename over the claim.
        const int claim = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (claim < 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(errno);
        }
        ::close(claim);
        // If the rename fails, the empty claim is removed so that no stray file keeps the name.
        if (::rename(temp.c_str(), name.c_str()) == 0) return name;
        const int error = errno;
        ::unlink(name.c_str());
        return std::unexpected(error);
    }
    // Every name up to MAX_NAME_NUMBER was taken.
    return std::unexpected(EEXIST);
}

}  // namespace

std::string chart_file_name(std::time_t when, ChartFormat format, ChartKind kind) {
    std::tm local{};
    // Falls back to UTC when the local time cannot be had.
    if (::localtime_r(&when, &local) == nullptr) {
        ::gmtime_r(&when, &local);
    }
    std::array<char, 32> stamp{};
    std::strftime(stamp.data(), stamp.size(), "%Y%m%d-%H%M%S", &local);
    // For example, a partial chart at IOC 576 and 120 lines a minute gives
    // "<stamp>-IOC576-120LPM-partial.png".
    return fmt::format("{}-IOC{}-{}LPM{}.png", stamp.data(), wefax::ioc_value(format.ioc),
                       wefax::lines_per_minute(format.line_rate),
                       kind == ChartKind::Partial ? "-partial" : "");
}

std::expected<std::filesystem::path, std::string> write_grey_png(
    const std::filesystem::path& path, std::span<const std::uint8_t> pixels, std::uint32_t width,
    std::uint32_t height) {
    // Checked before any file is made, so a bad buffer leaves nothing behind; both dimensions are
    // widened to size_t before they are multiplied.
    if (width == 0 || height == 0 ||
        pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        return std::unexpected(std::string("the chart has no pixels to save"));
    }

    auto created = shell::create_temporary_beside(path);
    if (!created) return std::unexpected(created.error().message());
    const std::filesystem::path temp = created->path;
    const int fd = created->fd;

    WriteState state;
    state.fd = fd;
    const bool encoded = encode(state, pixels.data(), width, height);
    const int close_result = ::close(fd);
    // errno is read at once, before any other call can change it.
    const int close_error = errno;

    std::string failure;
    // Failures are reported in order (encoding, then closing, then naming), and each one falls
    // through to removing the temporary file.
    if (!encoded) {
        failure = state.os_error != 0 ? os_text(state.os_error) : std::string(state.message.data());
    } else if (close_result != 0) {
        failure = os_text(close_error);
    } else if (auto named = take_free_name(temp, path)) {
        // The temporary file now has the new name, so there is nothing to unlink.
        return *named;
    } else {
        failure = os_text(named.error());
    }
    ::unlink(temp.c_str());
    return std::unexpected(failure);
}

std::expected<std::filesystem::path, std::string> write_chart_file(
    const std::filesystem::path& received_dir, const CompletedChart& chart, std::time_t when,
    ChartKind kind) {
    // The product is checked without overflow: a wrapped product must not pass for the size.
    const bool counted = chart.width != 0 && chart.rows != 0 &&
                         chart.rows <= std::numeric_limits<std::uint64_t>::max() / chart.width &&
                         chart.pixels.size() == chart.width * chart.rows;
    if (!counted) return std::unexpected(std::string("the chart has no pixels to save"));

    const auto path = received_dir / chart_file_name(when, chart_format(chart), kind);
    constexpr std::uint64_t u32_max = std::numeric_limits<std::uint32_t>::max();
    // The PNG header and write_grey_png take 32-bit dimensions; larger values would be truncated
    // by the casts below.
    if (chart.width > u32_max || chart.rows > u32_max) {
        return std::unexpected(std::string("the chart dimensions are invalid"));
    }
    return write_grey_png(path, chart.pixels, static_cast<std::uint32_t>(chart.width),
                          static_cast<std::uint32_t>(chart.rows));
}

std::expected<std::filesystem::path, std::string> save_chart_file(
    const std::filesystem::path& received_dir, const CompletedChart& chart, std::time_t when,
    ChartKind kind) {
    auto saved = write_chart_file(received_dir, chart, when, kind);
    if (saved) {
        shell::log_line(fmt::format("saved chart {} ({} lines)",
                                    shell::utf8::replace_each_stretch(saved->string()),
                                    chart.rows));
    } else {
        // The path logged on failure is the unnumbered one, since no name was taken.
        const auto path = received_dir / chart_file_name(when, chart_format(chart), kind);
        shell::log_line(fmt::format("chart of {} lines not saved as {}: {}", chart.rows,
                                    shell::utf8::replace_each_stretch(path.string()),
                                    saved.error()));
    }
    return saved;
}

}  // namespace app
