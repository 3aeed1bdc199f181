#include "worker/wav/wav_reader.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wefax/model.hpp"

namespace app {

namespace {

constexpr std::uint16_t FORMAT_PCM = 1;
constexpr std::uint16_t FORMAT_IEEE_FLOAT = 3;
constexpr std::uint16_t FORMAT_EXTENSIBLE = 0xFFFE;

WorkerError wav_error(std::string text) { return WorkerError{WorkerError::Wav{std::move(text)}}; }

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool read_exact(int fd, std::uint64_t offset, void* out, std::size_t size) {
    auto* bytes = static_cast<std::uint8_t*>(out);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// What the fmt chunk says, with an extensible header reduced to its sub-format.
struct FmtChunk {
    std::uint16_t tag = 0;
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t block_align = 0;
    std::uint16_t bits = 0;
};

struct Layout {
    FmtChunk fmt;
    std::uint64_t fmt_offset = 0;  // of the format chunk's body
    std::uint64_t fmt_bytes = 0;   // what the file really holds of it
    std::uint64_t data_offset = 0;
    std::uint64_t data_bytes = 0;  // what the file really holds of the data chunk
    // The data chunk's size said 0 or more than the file holds: read to the end of the file.
    bool length_from_file = false;
};

// Chunks looked at before the walk gives up: a recording has a handful, and every look is a read
// on the window's thread, which a slow disk or a file of zeros must not hold up.
constexpr int MAX_CHUNKS = 64;

// Walks the RIFF chunks for fmt and data and says in plain words what keeps them from being
// read. libsndfile judges the header afterwards, but its own texts name its internals.
std::expected<Layout, std::string> find_layout(int fd, std::uint64_t file_size) {
    if (file_size == 0) {
        return std::unexpected("the file is empty");
    }
    std::uint8_t riff[12];
    if (file_size < sizeof riff || !read_exact(fd, 0, riff, sizeof riff) ||
        std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
        // Also big-endian (RIFX) and 64-bit (RF64) files, which libsndfile would read.
        return std::unexpected("not a RIFF/WAVE file");
    }
    Layout layout;
    bool have_fmt = false;
    bool have_data = false;
    std::uint64_t offset = 12;
    for (int chunks = 0; offset + 8 <= file_size && chunks < MAX_CHUNKS; ++chunks) {
        std::uint8_t head[8];
        if (!read_exact(fd, offset, head, sizeof head)) {
            break;
        }
        // Zero bytes where a chunk id belongs: padding or a pre-allocated tail, not chunks.
        if (std::all_of(head, head + 4, [](std::uint8_t b) { return b == 0; })) {
            break;
        }
        const std::uint64_t size = le32(head + 4);
        const std::uint64_t body = offset + 8;
        if (std::memcmp(head, "fmt ", 4) == 0 && !have_fmt) {
            if (size < 16) {
                return std::unexpected("the format chunk is too short");
            }
            std::uint8_t f[40] = {};
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof f));
            if (body + n > file_size || !read_exact(fd, body, f, n)) {
                return std::unexpected("the file ends inside its format chunk");
            }
            layout.fmt_offset = body;
            layout.fmt_bytes = std::min(size, file_size - body);
            layout.fmt.tag = le16(f);
            layout.fmt.channels = le16(f + 2);
            layout.fmt.sample_rate = le32(f + 4);
            layout.fmt.block_align = le16(f + 12);
            layout.fmt.bits = le16(f + 14);
            if (layout.fmt.tag == FORMAT_EXTENSIBLE) {
                if (n < 40) {
                    return std::unexpected("the extensible format chunk is too short");
                }
                const std::uint16_t valid_bits = le16(f + 18);
                if (valid_bits != 0) {
                    layout.fmt.bits = valid_bits;
                }
                layout.fmt.tag = le16(f + 24);  // first two bytes of the sub-format GUID
            }
            have_fmt = true;
        } else if (std::memcmp(head, "data", 4) == 0) {
            if (!have_fmt) {
                return std::unexpected("the sample data comes before the format chunk");
            }
            if (have_data) {
                return std::unexpected("the file has more than one data chunk");
            }
            layout.data_offset = body;
            // A recorder writes the sizes last: a header never finished says 0 (or a size the
            // file was meant to reach), and the samples run to the end of the file.
            const std::uint64_t held = file_size - body;
            layout.length_from_file = (size == 0 && held > 0) || size > held;
            layout.data_bytes = layout.length_from_file ? held : size;
            have_data = true;
            if (body + size >= file_size || layout.length_from_file) {
                break;  // nothing follows the samples
            }
        }
        offset = body + size + (size & 1);
    }
    if (!have_fmt) {
        return std::unexpected("the file has no format chunk");
    }
    if (!have_data) {
        return std::unexpected("the file has no data chunk");
    }
    return layout;
}

WavEncoding encoding_of(bool is_float, std::uint16_t bits, std::uint16_t bytes) {
    if (is_float) {
        return bits == 32 && bytes == 4 ? WavEncoding::Float32 : WavEncoding::Unsupported;
    }
    if (bits == 8 && bytes == 1) return WavEncoding::Unsigned8;
    if (bits == 16 && bytes == 2) return WavEncoding::Signed16;
    if (bits == 24 && bytes == 3) return WavEncoding::Signed24;
    if (bits == 24 && bytes == 4) return WavEncoding::Signed24In32;
    if (bits == 32 && bytes == 4) return WavEncoding::Signed32;
    return WavEncoding::Unsupported;
}

// libsndfile opens many containers and codecs; only RIFF/WAVE with PCM or IEEE float samples
// is a recording here.
std::optional<std::string> refuse_sndfile_format(int format) {
    const int container = format & SF_FORMAT_TYPEMASK;
    if (container != SF_FORMAT_WAV && container != SF_FORMAT_WAVEX) {
        return "not a RIFF/WAVE file";
    }
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
            return std::nullopt;
        default:
            return "unsupported WAV format tag: only PCM, IEEE float and extensible are read";
    }
}

// What libsndfile is shown of the file: a plain RIFF/WAVE header holding the file's own format
// chunk, then the file's sample data. The chunks this reader skips are never shown to it, since
// libsndfile 1.2 loops for ever on some damaged LIST chunks. Read by position, leaving the
// descriptor's own offset alone.
struct SndfileSource {
    int fd;
    std::vector<std::uint8_t> header;  // RIFF, WAVE, the format chunk, the data chunk's head
    std::uint64_t data_offset;         // of the sample data in the file
    sf_count_t size;                   // the header and the sample data
    sf_count_t position;
};

// A format chunk longer than this is shown cut; libsndfile reads no further into one.
constexpr std::uint64_t SHOWN_FMT_BYTES = 4096;

std::optional<SndfileSource> sndfile_source(int fd, const Layout& layout) {
    const std::uint64_t fmt_bytes = std::min(layout.fmt_bytes, SHOWN_FMT_BYTES);
    std::vector<std::uint8_t> fmt(static_cast<std::size_t>(fmt_bytes));
    if (!read_exact(fd, layout.fmt_offset, fmt.data(), fmt.size())) {
        return std::nullopt;
    }
    const auto put32 = [](std::vector<std::uint8_t>& out, std::uint64_t value) {
        const auto v = static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 0xFFFFFFFF));
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    };
    const std::uint64_t padded_fmt = fmt_bytes + (fmt_bytes & 1);
    std::vector<std::uint8_t> header = {'R', 'I', 'F', 'F'};
    put32(header, 4 + 8 + padded_fmt + 8 + layout.data_bytes);
    header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(header, fmt_bytes);
    header.insert(header.end(), fmt.begin(), fmt.end());
    if (fmt_bytes & 1) {
        header.push_back(0);
    }
    header.insert(header.end(), {'d', 'a', 't', 'a'});
    put32(header, layout.data_bytes);
    const auto size = static_cast<sf_count_t>(header.size() + layout.data_bytes);
    return SndfileSource{fd, std::move(header), layout.data_offset, size, 0};
}

SF_VIRTUAL_IO sndfile_io() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* user) { return static_cast<SndfileSource*>(user)->size; };
    io.seek = [](sf_count_t offset, int whence, void* user) -> sf_count_t {
        auto& source = *static_cast<SndfileSource*>(user);
        const sf_count_t base = whence == SEEK_CUR   ? source.position
                                : whence == SEEK_END ? source.size
                                                     : 0;
        sf_count_t target = 0;
        if (__builtin_add_overflow(base, offset, &target) || target < 0) {
            return -1;
        }
        source.position = target;
        return source.position;
    };
    io.read = [](void* out, sf_count_t count, void* user) -> sf_count_t {
        auto& source = *static_cast<SndfileSource*>(user);
        auto* bytes = static_cast<std::uint8_t*>(out);
        const auto header_size = static_cast<sf_count_t>(source.header.size());
        sf_count_t done = 0;
        while (done < count && source.position < source.size) {
            const sf_count_t wanted = std::min(count - done, source.size - source.position);
            if (source.position < header_size) {
                const sf_count_t n = std::min(wanted, header_size - source.position);
                std::memcpy(bytes + done, source.header.data() + source.position,
                            static_cast<std::size_t>(n));
                done += n;
                source.position += n;
                continue;
            }
            const std::uint64_t at =
                source.data_offset + static_cast<std::uint64_t>(source.position - header_size);
            const ssize_t n = ::pread(source.fd, bytes + done, static_cast<std::size_t>(wanted),
                                      static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += n;
            source.position += n;
        }
        return done;
    };
    io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
    io.tell = [](void* user) { return static_cast<SndfileSource*>(user)->position; };
    return io;
}

// The decoder's own limits, checked in this order.
std::optional<std::string> refuse_decoder_limits(const FmtChunk& fmt) {
    if (fmt.channels == 0) {
        return "the file has no channels";
    }
    if (fmt.sample_rate < wefax::MIN_SAMPLE_RATE) {
        return fmt::format("{} Hz is below the {} Hz the decoder needs", fmt.sample_rate,
                           wefax::MIN_SAMPLE_RATE);
    }
    // A header claiming a huge rate would have the session build its filters for minutes.
    if (fmt.sample_rate > wefax::MAX_SAMPLE_RATE) {
        return fmt::format("{} Hz is above the {} Hz the decoder takes", fmt.sample_rate,
                           wefax::MAX_SAMPLE_RATE);
    }
    if (fmt.tag == FORMAT_PCM && (fmt.bits < 1 || fmt.bits > 32)) {
        return fmt::format("unsupported PCM depth: {} bits", fmt.bits);
    }
    return std::nullopt;
}

// Frames that do not split evenly into channels, and sample formats no sample of which could be
// decoded: refused here rather than read as silence.
std::optional<std::string> refuse_sample_format(const FmtChunk& fmt, WavEncoding encoding) {
    if (fmt.block_align == 0 || fmt.block_align % fmt.channels != 0) {
        return fmt::format("the header's frame size of {} bytes does not fit {} channel{}",
                           fmt.block_align, fmt.channels, fmt.channels == 1 ? "" : "s");
    }
    if (encoding != WavEncoding::Unsupported) {
        return std::nullopt;
    }
    const unsigned bytes = fmt.block_align / fmt.channels;
    const bool is_float = fmt.tag == FORMAT_IEEE_FLOAT;
    if (is_float && bytes * 8 == fmt.bits) {
        return fmt::format("unsupported sample format: {}-bit float", fmt.bits);
    }
    return fmt::format("unsupported sample format: {}-bit {} in {} byte{}", fmt.bits,
                       is_float ? "float" : "PCM", bytes, bytes == 1 ? "" : "s");
}

}  // namespace

float decode_wav_sample(WavEncoding encoding, const std::uint8_t* p) {
    switch (encoding) {
        case WavEncoding::Unsigned8:
            return static_cast<float>((static_cast<int>(p[0]) - 128) / 128.0);
        case WavEncoding::Signed16:
            return static_cast<float>(static_cast<std::int16_t>(le16(p)) / 32768.0);
        case WavEncoding::Signed24: {
            const std::int32_t v = static_cast<std::int32_t>(
                (static_cast<std::uint32_t>(p[0]) << 8) | (static_cast<std::uint32_t>(p[1]) << 16) |
                (static_cast<std::uint32_t>(p[2]) << 24));
            return static_cast<float>((v >> 8) / 8388608.0);
        }
        case WavEncoding::Signed24In32:
        case WavEncoding::Signed32:
            return static_cast<float>(static_cast<std::int32_t>(le32(p)) / 2147483648.0);
        case WavEncoding::Float32: {
            const float x = std::bit_cast<float>(le32(p));
            return std::isfinite(x) ? std::clamp(x, -1.0f, 1.0f) : 0.0f;
        }
        case WavEncoding::Unsupported:
            break;
    }
    return 0.0f;
}

std::expected<WavReader, WorkerError> WavReader::open(const std::filesystem::path& path) {
    // Non-blocking only for the open itself, so that a named pipe cannot hang the window.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::unexpected(wav_error(std::strerror(errno)));
    }
    auto fail = [fd](std::string text) {
        ::close(fd);
        return std::unexpected(wav_error(std::move(text)));
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return fail(std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        return fail("not a regular file");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    const auto layout = find_layout(fd, static_cast<std::uint64_t>(st.st_size));
    if (!layout) {
        return fail(layout.error());
    }
    const FmtChunk& fmt = layout->fmt;
    if (fmt.tag != FORMAT_PCM && fmt.tag != FORMAT_IEEE_FLOAT) {
        return fail("unsupported WAV format tag: only PCM, IEEE float and extensible are read");
    }
    if (auto refusal = refuse_decoder_limits(fmt)) {
        return fail(*refusal);
    }
    const bool is_float = fmt.tag == FORMAT_IEEE_FLOAT;
    const std::uint16_t bytes_per_sample =
        fmt.block_align % fmt.channels == 0
            ? static_cast<std::uint16_t>(fmt.block_align / fmt.channels)
            : 0;
    const WavEncoding encoding = encoding_of(is_float, fmt.bits, bytes_per_sample);
    if (auto refusal = refuse_sample_format(fmt, encoding)) {
        return fail(*refusal);
    }

    // libsndfile has the last word on the format and the data. Through callbacks rather than
    // sf_open_fd: the library closes a descriptor it was given when it refuses the header, which
    // would leave ours to be closed twice; and it is shown those two chunks alone.
    auto source = sndfile_source(fd, *layout);
    if (!source) {
        return fail("the file ends inside its format chunk");
    }
    SF_VIRTUAL_IO io = sndfile_io();
    SF_INFO info{};
    SNDFILE* sound = sf_open_virtual(&io, SFM_READ, &info, &*source);
    if (sound == nullptr) {
        return fail(
            fmt::format("the WAV header is damaged (libsndfile: {})", sf_strerror(nullptr)));
    }
    sf_close(sound);
    if (auto refusal = refuse_sndfile_format(info.format)) {
        return fail(*refusal);
    }

    WavHeader header;
    header.is_float = is_float;
    header.channels = fmt.channels;
    header.sample_rate = fmt.sample_rate;
    header.bits_per_sample = fmt.bits;
    header.bytes_per_sample = bytes_per_sample;
    header.encoding = encoding;
    WavReader reader(fd, header, layout->data_bytes);
    reader.length_from_file_ = layout->length_from_file;
    if (::lseek(fd, static_cast<off_t>(layout->data_offset), SEEK_SET) < 0) {
        return std::unexpected(wav_error(std::strerror(errno)));
    }
    return reader;
}

WavReader::WavReader(int fd, WavHeader header, std::uint64_t data_bytes)
    : fd_(fd),
      header_(header),
      data_left_(data_bytes),
      frame_bytes_(static_cast<std::size_t>(header.bytes_per_sample) * header.channels),
      buffer_size_(std::max(WAV_READ_BUFFER_BYTES, frame_bytes_)) {
    buffer_ = std::make_unique<std::uint8_t[]>(buffer_size_);
    ended_ = header.encoding == WavEncoding::Unsupported || frame_bytes_ == 0;
}

WavReader::WavReader(WavReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      header_(other.header_),
      data_left_(other.data_left_),
      frame_bytes_(other.frame_bytes_),
      buffer_(std::move(other.buffer_)),
      buffer_size_(other.buffer_size_),
      begin_(other.begin_),
      end_(other.end_),
      ended_(other.ended_),
      length_from_file_(other.length_from_file_) {}

WavReader& WavReader::operator=(WavReader&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        header_ = other.header_;
        data_left_ = other.data_left_;
        frame_bytes_ = other.frame_bytes_;
        buffer_ = std::move(other.buffer_);
        buffer_size_ = other.buffer_size_;
        begin_ = other.begin_;
        end_ = other.end_;
        ended_ = other.ended_;
        length_from_file_ = other.length_from_file_;
    }
    return *this;
}

WavReader::~WavReader() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool WavReader::refill() {
    if (data_left_ == 0) {
        return false;
    }
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    const std::size_t room =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer_size_ - end_, data_left_));
    ssize_t n;
    do {
        n = ::read(fd_, buffer_.get() + end_, room);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        // A read error ends the file as a cut would.
        data_left_ = 0;
        return false;
    }
    end_ += static_cast<std::size_t>(n);
    data_left_ -= static_cast<std::uint64_t>(n);
    return true;
}

std::size_t WavReader::read_channel0(std::span<float> out) {
    std::size_t count = 0;
    while (count < out.size() && !ended_) {
        if (end_ - begin_ < frame_bytes_ && !refill()) {
            // The data ends inside a frame: its channel-0 sample still counts when it is whole.
            if (end_ - begin_ >= header_.bytes_per_sample) {
                out[count++] = decode_wav_sample(header_.encoding, buffer_.get() + begin_);
            }
            begin_ = end_;
            ended_ = true;
            break;
        }
        if (end_ - begin_ < frame_bytes_) {
            continue;  // a short read; top up again
        }
        const std::size_t frames = std::min((end_ - begin_) / frame_bytes_, out.size() - count);
        const std::uint8_t* p = buffer_.get() + begin_;
        for (std::size_t i = 0; i < frames; ++i, p += frame_bytes_) {
            out[count++] = decode_wav_sample(header_.encoding, p);
        }
        begin_ += frames * frame_bytes_;
    }
    return count;
}

}  // namespace app
