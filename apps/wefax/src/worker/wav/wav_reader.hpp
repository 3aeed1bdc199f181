#pragma once
// Reading a RIFF/WAVE recording: the header is checked by a walk over its chunks, by the
// decoder's own limits and by libsndfile; the samples of channel 0 are then read straight from
// the data chunk through an 8 KiB buffer and converted to floats in [-1, 1].

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>

#include "worker/worker_error.hpp"

namespace app {

inline constexpr std::size_t WAV_READ_BUFFER_BYTES = 8192;

// How a sample of the file becomes a float.
enum class WavEncoding : std::uint8_t {
    Unsigned8,     // b - 128, over 2^7
    Signed16,      // over 2^15
    Signed24,      // 3 bytes, over 2^23
    Signed24In32,  // left-justified in 4 bytes: the container as signed 32-bit, over 2^31
    Signed32,      // over 2^31
    Float32,       // non-finite -> 0, clamped to [-1, 1]
    Unsupported,   // no sample can be decoded: such files are refused when opened
};

struct WavHeader {
    bool is_float = false;  // IEEE float samples, else integer PCM
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;       // Hz
    std::uint16_t bits_per_sample = 0;   // valid bits of an extensible header
    std::uint16_t bytes_per_sample = 0;  // container size: block align / channels
    WavEncoding encoding = WavEncoding::Unsupported;
};

class WavReader {
  public:
    // Opens and checks a recording; every refusal is a `Wav` error with its text.
    static std::expected<WavReader, WorkerError> open(const std::filesystem::path& path);

    WavReader(WavReader&& other) noexcept;
    WavReader& operator=(WavReader&& other) noexcept;
    WavReader(const WavReader&) = delete;
    WavReader& operator=(const WavReader&) = delete;
    ~WavReader();

    const WavHeader& header() const { return header_; }
    // The header's data size was 0 or beyond the end of the file (a recording whose header was
    // never finished): the samples are read to the end of the file.
    bool length_from_file() const { return length_from_file_; }

    // Fills `out` with the next channel-0 samples, converted; returns how many. Fewer than
    // out.size() only at the end of the data: a file cut short ends after its last whole
    // channel-0 sample, and an undecodable format yields nothing at all.
    std::size_t read_channel0(std::span<float> out);

  private:
    WavReader(int fd, WavHeader header, std::uint64_t data_bytes);
    // Tops the buffer up from the data chunk; false when nothing more could be read.
    bool refill();

    int fd_ = -1;
    WavHeader header_;
    std::uint64_t data_left_ = 0;  // bytes of the data chunk not yet read into the buffer
    std::size_t frame_bytes_ = 0;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t buffer_size_ = 0;  // 8 KiB, or one frame when a frame is larger
    std::size_t begin_ = 0;        // unread bytes are buffer_[begin_, end_)
    std::size_t end_ = 0;
    bool ended_ = false;
    bool length_from_file_ = false;
};

// One sample's bytes (little-endian) as the float the queue receives.
float decode_wav_sample(WavEncoding encoding, const std::uint8_t* bytes);

}  // namespace app
