/*
 * Checks the WAV encoder both byte by byte and through libsndfile. The first three tests decode
 * the returned buffer with the little-endian helpers, compare each header field at its fixed
 * offset and check channel 0's samples against the FORMATS table. The fixture tests write each
 * buffer to a per-process temporary file, which TearDown deletes, and reopen it with libsndfile.
 * Malformed buffers must then be refused, and a truncated one must yield only its whole frames.
 */
#include "testsig/wav.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <limits>

namespace {

using testsig::WavFormat;
using testsig::WavOptions;

// Reads `bytes` bytes at `at` as a little-endian unsigned value by walking from the highest byte
// down, e.g. {0x34, 0x12} gives 0x1234; `at()` throws if the range runs past the buffer.
std::uint32_t le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
    return v;
}

std::string tag(const std::vector<std::uint8_t>& b, std::size_t at) {
    return {reinterpret_cast<const char*>(b.data() + at), 4};
}

// `expected` holds each stored sample as read back by `le`, so negative integers appear in two's
// complement, e.g. −1.0 in S16 is 0x8000.
struct FormatCase {
    WavFormat format;
    std::uint16_t tag;
    std::uint16_t bits;
    std::uint16_t bytes;
    // 0.0, 0.5, −1.0 and 1.0 as stored
    std::uint32_t expected[4];
};

// S24In32 puts the 24-bit value in the top three bytes of a 4-byte container, so 1.0 becomes
// 0x7FFFFF00; F32 entries are IEEE bit patterns.
constexpr FormatCase FORMATS[] = {
    {WavFormat::U8, 1, 8, 1, {0x80, 0xC0, 0x00, 0xFF}},
    {WavFormat::S16, 1, 16, 2, {0x0000, 0x4000, 0x8000, 0x7FFF}},
    {WavFormat::S24, 1, 24, 3, {0x000000, 0x400000, 0x800000, 0x7FFFFF}},
    {WavFormat::S24In32, 1, 24, 4, {0x00000000, 0x40000000, 0x80000000, 0x7FFFFF00}},
    {WavFormat::S32, 1, 32, 4, {0x00000000, 0x40000000, 0x80000000, 0x7FFFFFFF}},
    {WavFormat::F32, 3, 32, 4, {0x00000000, 0x3F000000, 0xBF800000, 0x3F800000}},
};

const std::vector<float> VALUES = {0.0f, 0.5f, -1.0f, 1.0f};

TEST(Wav, HeaderAndSamplesOfEachFormat) {
    for (const auto& c : FORMATS) {
        for (int channels : {1, 2}) {
            WavOptions o;
            o.sample_rate = 8000;
            o.channels = channels;
            o.format = c.format;
            const auto b = testsig::encode_wav(VALUES, o);
            // Bytes per frame, e.g. S24 stereo is 3 · 2 = 6, giving a 24-byte data chunk and a
            // byte rate of 8000 · 6 = 48000.
            const std::size_t align =
                static_cast<std::size_t>(c.bytes) * static_cast<std::size_t>(channels);
            const std::size_t data = 4 * align;
            SCOPED_TRACE(testing::Message()
                         << "bits " << c.bits << " bytes " << c.bytes << " channels " << channels);
            ASSERT_EQ(b.size(), 44 + data + data % 2);
            EXPECT_EQ(tag(b, 0), "RIFF");
            EXPECT_EQ(le(b, 4, 4), b.size() - 8);
            EXPECT_EQ(tag(b, 8), "WAVE");
            EXPECT_EQ(tag(b, 12), "fmt ");
            EXPECT_EQ(le(b, 16, 4), 16u);
            EXPECT_EQ(le(b, 20, 2), c.tag);
            EXPECT_EQ(le(b, 22, 2), static_cast<std::uint32_t>(channels));
            EXPECT_EQ(le(b, 24, 4), 8000u);
            EXPECT_EQ(le(b, 28, 4), 8000u * align);
            EXPECT_EQ(le(b, 32, 2), align);
            EXPECT_EQ(le(b, 34, 2), c.bits);
            EXPECT_EQ(tag(b, 36), "data");
            EXPECT_EQ(le(b, 40, 4), data);
            // Stepping by whole frames reads only channel 0 of each frame.
            for (std::size_t i = 0; i < 4; ++i) {
                EXPECT_EQ(le(b, 44 + i * align, c.bytes), c.expected[i]) << "sample " << i;
            }
            if (channels == 2) {
                // Channel 1 is a different signal: 0.25 · sin(2π · 1000 · n / 8000), here at n = 2.
                const auto ch1 = le(b, 44 + 2 * align + c.bytes, c.bytes);
                // At n = 2 channel 1 holds 0.25, e.g. 0x2000 in S16, which cannot equal the stored
                // −1.0.
                EXPECT_NE(ch1, c.expected[2]);
            }
        }
    }
}

TEST(Wav, IntegerSamplesRoundAndClampAndFloatIsWrittenAsIs) {
    // The third value scales to 0.75 of one S16 step; the first two lie outside [−1, 1] and must
    // clamp.
    const std::vector<float> x = {1.5f, -1.5f, 0.25f / 32768.0f * 3.0f,
                                  std::numeric_limits<float>::quiet_NaN()};
    WavOptions o;
    o.format = WavFormat::S16;
    const auto s16 = testsig::encode_wav(x, o);
    // Two-byte offsets show that default options write one channel.
    EXPECT_EQ(le(s16, 44, 2), 0x7FFFu);
    EXPECT_EQ(le(s16, 46, 2), 0x8000u);
    EXPECT_EQ(le(s16, 48, 2), 1u);  // 0.75 rounds to 1
    EXPECT_EQ(le(s16, 50, 2), 0u);  // NaN has no integer form
    o.format = WavFormat::F32;
    const auto f32 = testsig::encode_wav(x, o);
    EXPECT_EQ(std::bit_cast<float>(le(f32, 44, 4)), 1.5f);
    // Sample 3 sits at 44 + 3 · 4 = 56.
    EXPECT_TRUE(std::isnan(std::bit_cast<float>(le(f32, 56, 4))));
}

TEST(Wav, ExtensibleHeaderNamesTheSubFormat) {
    WavOptions o;
    o.format = WavFormat::F32;
    o.channels = 2;
    o.extensible = true;
    const auto b = testsig::encode_wav(VALUES, o);
    // The extensible fmt chunk is 40 bytes: the usual 16, a 2-byte extension size, valid bits, a
    // 4-byte channel mask at 40 and a 16-byte sub-format GUID at 44 whose first two bytes carry
    // the format code, so "data" starts at 20 + 40 = 60.
    EXPECT_EQ(le(b, 16, 4), 40u);
    EXPECT_EQ(le(b, 20, 2), 0xFFFEu);
    EXPECT_EQ(le(b, 36, 2), 22u);  // extension size
    EXPECT_EQ(le(b, 38, 2), 32u);  // valid bits
    EXPECT_EQ(le(b, 44, 2), 3u);   // sub-format: IEEE float
    EXPECT_EQ(tag(b, 60), "data");
}

// libsndfile, an independent reader, must read back what was written.
class WavFile : public testing::Test {
  protected:
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("testsig-" + std::to_string(::getpid()) + ".wav");
    void TearDown() override { std::filesystem::remove(path); }

    SNDFILE* open(const std::vector<std::uint8_t>& bytes, SF_INFO& info) {
        testsig::write_file(path, bytes);
        // libsndfile expects the format field zeroed when opening a file for reading.
        info = {};
        return sf_open(path.c_str(), SFM_READ, &info);
    }
};

TEST_F(WavFile, AnIndependentReaderReadsEveryFormatBack) {
    // Every value is a multiple of 1/128, so even U8 stores it exactly and the 1e-9 tolerance
    // holds.
    const std::vector<float> x = {0.0f, 0.5f, -1.0f, 0.25f, -0.125f};
    for (const auto& c : FORMATS) {
        // libsndfile has no reading of 24-bit samples in 4-byte containers.
        if (c.format == WavFormat::S24In32) continue;
        for (bool extensible : {false, true}) {
            WavOptions o;
            o.sample_rate = 6000;
            o.channels = 2;
            o.format = c.format;
            o.extensible = extensible;
            SF_INFO info;
            SNDFILE* f = open(testsig::encode_wav(x, o), info);
            ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
            EXPECT_EQ(info.channels, 2);
            EXPECT_EQ(info.samplerate, 6000);
            EXPECT_EQ(info.frames, 5);
            // Five stereo frames interleave into ten values; channel 0 is at even indices.
            std::vector<double> y(10);
            EXPECT_EQ(sf_readf_double(f, y.data(), 5), 5);
            sf_close(f);
            for (std::size_t i = 0; i < x.size(); ++i)
                EXPECT_NEAR(y[2 * i], x[i], 1e-9) << c.bits << " " << i;
        }
    }
}

TEST_F(WavFile, MalformedFilesAreRefusedAndTruncatedOnesEndEarly) {
    using testsig::WavDefect;
    for (auto d : {WavDefect::NotRiff, WavDefect::NotWave, WavDefect::NoFmtChunk,
                   WavDefect::NoDataChunk, WavDefect::ShortFmtChunk, WavDefect::UnknownFormatTag,
                   WavDefect::ZeroChannels, WavDefect::ZeroSampleRate, WavDefect::HeaderOnly}) {
        SF_INFO info;
        SNDFILE* f = open(testsig::malformed_wav(d), info);
        EXPECT_EQ(f, nullptr) << static_cast<int>(d);
        // A buffer that is wrongly accepted is still closed so the handle does not leak.
        if (f) sf_close(f);
    }

    WavOptions o;
    o.format = WavFormat::S16;
    const auto whole = testsig::encode_wav(std::vector<float>(10, 0.5f), o);
    // The whole file is 44 + 20 bytes; cutting 3 leaves 17 data bytes, eight full samples and half
    // of sample 8, while the header still declares 20.
    const auto cut = testsig::truncated(whole, whole.size() - 3);  // ends inside sample 8
    ASSERT_EQ(cut.size(), whole.size() - 3);
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), whole.begin()));
    SF_INFO info;
    SNDFILE* f = open(cut, info);
    ASSERT_NE(f, nullptr);
    std::vector<short> y(10);
    EXPECT_EQ(sf_readf_short(f, y.data(), 10), 8);
    sf_close(f);
}

}  // namespace
