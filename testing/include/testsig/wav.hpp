#pragma once

// RIFF/WAVE files written by hand, independent of any WAV library, so that a reader can be
// tested against them; also broken files that a reader must refuse or cut short.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace testsig {

enum class WavFormat {
    U8,   // 8-bit unsigned PCM: round(x · 128) + 128
    S16,  // 16-bit PCM: round(x · 2^15)
    S24,  // 24-bit PCM in 3 bytes: round(x · 2^23)
    // 24-bit PCM in a 4-byte container (bits 24, block align 4 per channel), left-justified as
    // such files store it: the value in the high three bytes, the low byte padding (0).
    S24In32,
    S32,  // 32-bit PCM: round(x · 2^31)
    F32,  // 32-bit IEEE float, written unchanged (NaN and values beyond ±1 kept)
};

struct WavOptions {
    std::uint32_t sample_rate = 11025;
    int channels = 1;  // 1 or 2; with 2, channel 0 carries the signal
    WavFormat format = WavFormat::S16;
    // WAVE_FORMAT_EXTENSIBLE header with the PCM or float sub-format; bits per sample and valid
    // bits are both the format's bits.
    bool extensible = false;
};

// Integer formats are rounded half away from zero and clamped to their range.
// With two channels and no channel-1 samples, channel 1 carries a 1000 Hz sine at 0.25 peak:
// something plainly different from channel 0.
std::vector<std::uint8_t> encode_wav(std::span<const float> channel0, const WavOptions& options);
std::vector<std::uint8_t> encode_wav(std::span<const float> channel0,
                                     std::span<const float> channel1, const WavOptions& options);

// Header fields written exactly as given (no consistency checks), then `data` as the data chunk.
struct WavHeaderFields {
    std::uint16_t format_tag = 1;  // 1 PCM, 3 IEEE float, 0xFFFE extensible
    std::uint16_t channels = 1;
    std::uint32_t sample_rate = 11025;
    std::uint32_t byte_rate = 22050;
    std::uint16_t block_align = 2;
    std::uint16_t bits_per_sample = 16;
};
std::vector<std::uint8_t> encode_wav_raw(const WavHeaderFields& fields,
                                         std::span<const std::uint8_t> data);

// Files that must be refused: by the header reader, or (zero channels) by the program's own checks.
enum class WavDefect {
    NotRiff,           // "RIFX" in place of "RIFF"
    NotWave,           // "AVI " in place of "WAVE"
    NoFmtChunk,        // only a data chunk
    NoDataChunk,       // only a fmt chunk
    ShortFmtChunk,     // fmt chunk of 8 bytes
    UnknownFormatTag,  // format tag 0x0055 (MP3)
    ZeroChannels,      // channel count 0
    ZeroSampleRate,    // sample rate 0
    HeaderOnly,        // cut within the fmt chunk
};
std::vector<std::uint8_t> malformed_wav(WavDefect defect);

// The first `keep` bytes of a file, header sizes unchanged: data that ends early, possibly in
// the middle of a sample.
std::vector<std::uint8_t> truncated(std::span<const std::uint8_t> bytes, std::size_t keep);

// Writes bytes to a file; throws std::runtime_error when it cannot.
void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace testsig
