/*
 * Builds WAV file images in memory for tests. Float samples are quantised into one of six sample
 * layouts, packed behind a plain or an extensible fmt chunk, and wrapped in a RIFF container with
 * one data chunk. encode_wav interleaves one or two channels; given a single channel for a stereo
 * request, it makes up a 1 kHz second channel. encode_wav_raw writes header fields exactly as
 * given. malformed_wav corrupts a good mono file at fixed offsets. truncated and write_file cut
 * and save any of the results. Every writer appends through the same little-endian byte builder.
 */
#include "testsig/wav.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string_view>

namespace testsig {

namespace {

constexpr std::uint16_t TAG_PCM = 1;
constexpr std::uint16_t TAG_FLOAT = 3;
constexpr std::uint16_t TAG_EXTENSIBLE = 0xFFFE;

// Appends values low byte first to `out`, building wider writers from narrower ones: u24(0x123456)
// gives 56 34 12, and any bits above the width are dropped.
class Bytes {
  public:
    void tag(std::string_view four) { out.insert(out.end(), four.begin(), four.end()); }
    void u8(std::uint8_t v) { out.push_back(v); }
    void u16(std::uint16_t v) {
        u8(static_cast<std::uint8_t>(v));
        u8(static_cast<std::uint8_t>(v >> 8));
    }
    void u24(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v));
        u8(static_cast<std::uint8_t>(v >> 16));
    }
    void u32(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v));
        u16(static_cast<std::uint16_t>(v >> 16));
    }
    void bytes(std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }
    std::vector<std::uint8_t> out;
};

// Rounds half away from zero and clamps to the signed range of `bits`.
std::int64_t quantise(float x, int bits) {
    // full is 2^(bits−1). For 16 bits, 1.0 scales to 32768 and clamps to 32767, while −1.0 gives
    // −32768 exactly.
    const double full = std::ldexp(1.0, bits - 1);
    const double lo = -full;
    const double hi = full - 1.0;
    double v = static_cast<double>(x) * full;
    // std::clamp returns NaN unchanged and the later integer conversion would be undefined, so NaN
    // is mapped to silence.
    if (std::isnan(v)) v = 0.0;
    v = std::round(std::clamp(v, lo, hi));
    return static_cast<std::int64_t>(v);
}

// `bits` and `container` differ only for S24In32, which reports 24 bits stored in 4 bytes.
struct Layout {
    std::uint16_t bits;       // bits per sample in the header
    std::uint16_t container;  // bytes per sample
    bool is_float;
};

Layout layout(WavFormat f) {
    switch (f) {
        case WavFormat::U8:
            return {8, 1, false};
        case WavFormat::S16:
            return {16, 2, false};
        case WavFormat::S24:
            return {24, 3, false};
        case WavFormat::S24In32:
            return {24, 4, false};
        case WavFormat::S32:
            return {32, 4, false};
        case WavFormat::F32:
            return {32, 4, true};
    }
    // Reached only for a value outside the listed enumerators, since every case above returns.
    throw std::invalid_argument("unknown WAV format");
}

void put_sample(Bytes& b, float x, WavFormat f) {
    switch (f) {
        case WavFormat::U8:
            // 8-bit samples are unsigned: the quantised range −128..127 shifts to 0..255, so
            // silence is 128.
            b.u8(static_cast<std::uint8_t>(quantise(x, 8) + 128));
            break;
        case WavFormat::S16:
            // The cast to unsigned keeps the two's complement bits, so −1 is written as FF FF.
            b.u16(static_cast<std::uint16_t>(quantise(x, 16)));
            break;
        case WavFormat::S24:
            b.u24(static_cast<std::uint32_t>(quantise(x, 24)));
            break;
        case WavFormat::S24In32:
            // The zero low byte places the 24-bit value in the top three bytes of the 4-byte
            // little-endian container.
            b.u8(0);
            b.u24(static_cast<std::uint32_t>(quantise(x, 24)));
            break;
        case WavFormat::S32:
            b.u32(static_cast<std::uint32_t>(quantise(x, 32)));
            break;
        case WavFormat::F32:
            // The float's bit pattern is written unchanged, with no clamping and no NaN handling.
            b.u32(std::bit_cast<std::uint32_t>(x));
            break;
    }
}

// The fmt chunk's body for a plain or an extensible header.
Bytes fmt_body(const WavHeaderFields& h, bool extensible, std::uint16_t valid_bits,
               std::uint16_t sub_format) {
    Bytes b;
    b.u16(h.format_tag);
    b.u16(h.channels);
    b.u32(h.sample_rate);
    b.u32(h.byte_rate);
    b.u16(h.block_align);
    b.u16(h.bits_per_sample);
    if (extensible) {
        // Size of the extension that follows: 2 bytes of valid bits, a 4-byte channel mask and a
        // 16-byte sub-format GUID.
        b.u16(22);
        b.u16(valid_bits);
        b.u32(h.channels == 2 ? 0x3 : 0x4);  // front left and right, or front centre
        // The sub-format GUID: the format tag followed by the fixed base of the WAVE GUIDs.
        static constexpr std::uint8_t base[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                  0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        // The 2-byte tag plus the 14 base bytes make up the 16-byte GUID. It carries the PCM or
        // float tag that the 0xFFFE header tag hides.
        b.u16(sub_format);
        b.bytes(base);
    }
    return b;
}

std::vector<std::uint8_t> riff(std::span<const std::uint8_t> fmt,
                               std::span<const std::uint8_t> data) {
    Bytes b;
    // RIFF chunks are word-aligned. An odd data size gets one zero pad byte, which counts in the
    // RIFF size but not in the data chunk's own size.
    const std::size_t pad = data.size() % 2;
    b.tag("RIFF");
    // Counts everything after this field: "WAVE", the fmt header and body, and the data header,
    // body and pad. A 16-byte fmt with 128 data bytes gives 4+8+16+8+128 = 164.
    b.u32(static_cast<std::uint32_t>(4 + 8 + fmt.size() + 8 + data.size() + pad));
    b.tag("WAVE");
    b.tag("fmt ");
    b.u32(static_cast<std::uint32_t>(fmt.size()));
    b.bytes(fmt);
    b.tag("data");
    b.u32(static_cast<std::uint32_t>(data.size()));
    b.bytes(data);
    if (pad) b.u8(0);
    return std::move(b.out);
}

// A 0.25-amplitude 1 kHz sine starting at phase zero, one value per sample of channel 0.
std::vector<float> second_channel(std::size_t n, std::uint32_t rate) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<float>(
            0.25 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / rate));
    }
    return out;
}

}  // namespace

std::vector<std::uint8_t> encode_wav(std::span<const float> channel0, const WavOptions& options) {
    if (options.channels == 2) {
        const auto other = second_channel(channel0.size(), options.sample_rate);
        return encode_wav(channel0, other, options);
    }
    // channel1 is read only when channels is 2, so the empty span is harmless for mono.
    return encode_wav(channel0, {}, options);
}

std::vector<std::uint8_t> encode_wav(std::span<const float> channel0,
                                     std::span<const float> channel1, const WavOptions& options) {
    if (options.channels != 1 && options.channels != 2)
        throw std::invalid_argument("1 or 2 channels");
    if (options.channels == 2 && channel1.size() != channel0.size()) {
        throw std::invalid_argument("both channels need the same number of samples");
    }
    const Layout l = layout(options.format);
    const auto channels = static_cast<std::uint16_t>(options.channels);

    Bytes data;
    // Reserves the exact data size: frames × channels × container bytes.
    data.out.reserve(channel0.size() * channels * l.container);
    // Interleaves by frame: channel 0, then channel 1.
    for (std::size_t i = 0; i < channel0.size(); ++i) {
        put_sample(data, channel0[i], options.format);
        if (channels == 2) put_sample(data, channel1[i], options.format);
    }

    WavHeaderFields h;
    const std::uint16_t tag = l.is_float ? TAG_FLOAT : TAG_PCM;
    // Extensible headers carry 0xFFFE here, and the real PCM or float tag goes into the sub-format
    // GUID below.
    h.format_tag = options.extensible ? TAG_EXTENSIBLE : tag;
    h.channels = channels;
    h.sample_rate = options.sample_rate;
    // For example, stereo S24In32 gives block_align 8, so at 44100 Hz byte_rate is 352800.
    h.block_align = static_cast<std::uint16_t>(channels * l.container);
    h.byte_rate = options.sample_rate * h.block_align;
    h.bits_per_sample = l.bits;
    const auto fmt = fmt_body(h, options.extensible, l.bits, tag);
    return riff(fmt.out, data.out);
}

std::vector<std::uint8_t> encode_wav_raw(const WavHeaderFields& fields,
                                         std::span<const std::uint8_t> data) {
    // Fields are written verbatim in a plain 16-byte fmt chunk. block_align and byte_rate are not
    // checked against the other fields.
    const auto fmt = fmt_body(fields, false, 0, 0);
    return riff(fmt.out, data);
}

std::vector<std::uint8_t> malformed_wav(WavDefect defect) {
    const std::vector<float> samples(64, 0.25f);
    // The offsets below hold only while this template gets a plain fmt chunk, which puts the data
    // chunk header at 36.
    const auto good = encode_wav(samples, WavOptions{});
    // Offsets in a plain 16-byte fmt chunk file.
    constexpr std::size_t FORMAT_TAG = 20, CHANNELS = 22, RATE = 24, DATA = 36;
    auto out = good;
    if (out.size() < DATA + 8) throw std::logic_error("short WAV template");
    auto put16 = [&](std::size_t at, std::uint16_t v) {
        out[at] = static_cast<std::uint8_t>(v);
        out[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    auto put_tag = [&](std::size_t at, std::string_view four) {
        std::copy(four.begin(), four.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    };
    switch (defect) {
        case WavDefect::NotRiff:
            // Only the magic changes; every size field stays consistent.
            put_tag(0, "RIFX");
            break;
        case WavDefect::NotWave:
            put_tag(8, "AVI ");
            break;
        case WavDefect::NoFmtChunk: {
            Bytes b;
            b.tag("RIFF");
            // Keeps everything from the data chunk header on. The RIFF size is "WAVE" plus those
            // bytes.
            b.u32(static_cast<std::uint32_t>(4 + good.size() - DATA));
            b.tag("WAVE");
            b.bytes(std::span(good).subspan(DATA));
            out = std::move(b.out);
            break;
        }
        case WavDefect::NoDataChunk: {
            out.resize(DATA);
            // The file ends after the fmt chunk, so the RIFF size is 36 − 8 = 28. put16 writes
            // only the low half, so bytes 6 and 7 are cleared by hand.
            put16(4, static_cast<std::uint16_t>(DATA - 8));
            out[6] = 0;
            out[7] = 0;
            break;
        }
        case WavDefect::ShortFmtChunk: {
            Bytes b;
            b.tag("RIFF");
            b.u32(static_cast<std::uint32_t>(4 + 8 + 8 + good.size() - DATA));
            b.tag("WAVE");
            b.tag("fmt ");
            b.u32(8);
            // The 8-byte fmt body holds only the format tag, the channel count and the sample
            // rate.
            b.bytes(std::span(good).subspan(FORMAT_TAG, 8));
            b.bytes(std::span(good).subspan(DATA));
            out = std::move(b.out);
            break;
        }
        case WavDefect::UnknownFormatTag:
            put16(FORMAT_TAG, 0x0055);
            break;
        case WavDefect::ZeroChannels:
            put16(CHANNELS, 0);
            break;
        case WavDefect::ZeroSampleRate:
            // The sample rate is 32 bits wide, so both halves are zeroed.
            put16(RATE, 0);
            put16(RATE + 2, 0);
            break;
        case WavDefect::HeaderOnly:
            // Cuts the file right after the sample rate field, while the size fields still
            // describe the whole file.
            out.resize(28);
            break;
    }
    return out;
}

std::vector<std::uint8_t> truncated(std::span<const std::uint8_t> bytes, std::size_t keep) {
    // A keep beyond the input's length returns a copy of all of it.
    const auto n = std::min(keep, bytes.size());
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)};
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (f)
        f.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    // Catches both a failed open and a failed write, since the write is skipped when opening
    // fails.
    if (!f) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace testsig
