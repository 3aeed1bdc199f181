// Reading recordings: header checks and their texts, the sample conversions, cut files.

#include "worker/wav/wav_reader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "testsig/wav.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;

// Fixture giving each test its own directory and two ways to open a file: reading channel 0 to the
// end, or getting the refusal text.
class WavFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("wefax-wav-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Reusing a name overwrites the earlier file, which the loops below rely on.
    fs::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const fs::path path = dir_ / name;
        testsig::write_file(path, bytes);
        return path;
    }

    // Reads channel 0 through the reader in small blocks and returns all of it; a failed open
    // records a test failure and gives an empty vector.
    std::vector<float> read_all(const fs::path& path) {
        auto reader = WavReader::open(path);
        EXPECT_TRUE(reader.has_value()) << (reader ? "" : format_worker_error(reader.error()));
        std::vector<float> out;
        if (!reader) {
            return out;
        }
        std::vector<float> block(3);  // small blocks, so reads cross the buffer's refills
        // A read shorter than the block ends the loop, and a full read goes on. A length that is a
        // multiple of 3 therefore ends with one read of 0: for 3 samples, 3 and then 0.
        while (true) {
            const std::size_t n = reader->read_channel0(block);
            out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
            if (n < block.size()) {
                return out;
            }
        }
    }

    std::string refusal(const fs::path& path) {
        auto reader = WavReader::open(path);
        if (reader) {
            return "";
        }
        // Every refusal from open is expected to carry error alternative 4; accepted files give
        // the empty text.
        EXPECT_EQ(reader.error().tag(), 4u);
        return format_worker_error(reader.error());
    }

    fs::path dir_;
};

// Appends the low `bytes` bytes of value, lowest first: 0x1234 with 2 gives 34 12, and higher
// bytes are dropped.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// One sample format: tag and bits go into the header, bytes is the container size per sample, and
// expected is what channel 0 must read back as.
struct FormatCase {
    const char* name;
    std::uint16_t tag;
    std::uint16_t bits;
    std::uint16_t bytes;
    std::vector<std::uint64_t> raw;  // channel-0 samples as stored
    std::vector<float> expected;
};

const std::vector<FormatCase>& format_cases() {
    // Expected values worked out: u8 255 reads as (255 - 128) / 128 = 0.9921875, and s16 0x4000 as
    // 16384 / 32768 = 0.5. s24 0xffffff is -1, giving -1 / 8388608. s24in32 0xc0000000 is -2^30
    // over 2^31, giving -0.5, and 0x1ff keeps its low byte. f32 expects 1.5 as 1, -3 as -1, and
    // NaN and -infinity as 0.
    static const std::vector<FormatCase> cases = {
        {"u8", 1, 8, 1, {128, 0, 255}, {0.0f, -1.0f, 0.9921875f}},
        {"s16",
         1,
         16,
         2,
         {0x8000, 0x4000, 0x7fff},
         {-1.0f, 0.5f, static_cast<float>(32767 / 32768.0)}},
        {"s24",
         1,
         24,
         3,
         {0x800000, 0x123456, 0xffffff},
         {-1.0f, static_cast<float>(0x123456 / 8388608.0), static_cast<float>(-1 / 8388608.0)}},
        // Left-justified: the low byte is padding, the container is the signed value.
        {"s24in32",
         1,
         24,
         4,
         {0x12345600, 0xc0000000, 0x000001ff},
         {static_cast<float>(0x12345600 / 2147483648.0), -0.5f,
          static_cast<float>(0x1ff / 2147483648.0)}},
        {"s32",
         1,
         32,
         4,
         {0x80000000, 0x40000000, 0x00000001},
         {-1.0f, 0.5f, static_cast<float>(1 / 2147483648.0)}},
        {"f32",
         3,
         32,
         4,
         {std::bit_cast<std::uint32_t>(1.5f), std::bit_cast<std::uint32_t>(std::nanf("")),
          std::bit_cast<std::uint32_t>(-0.25f), std::bit_cast<std::uint32_t>(-INFINITY),
          std::bit_cast<std::uint32_t>(-3.0f)},
         {1.0f, 0.0f, -0.25f, 0.0f, -1.0f}},
    };
    return cases;
}

// A plain or extensible header over interleaved data; channel 1 holds a different pattern.
std::vector<std::uint8_t> format_file(const FormatCase& c, std::uint16_t channels,
                                      bool extensible) {
    // Interleaved frames: channel 0 comes from raw, and any other channel from a 0x5a pattern
    // shifted by the frame index so each frame's filler differs, cut to the container by put_le.
    std::vector<std::uint8_t> data;
    for (std::size_t i = 0; i < c.raw.size(); ++i) {
        put_le(data, c.raw[i], c.bytes);
        for (std::uint16_t ch = 1; ch < channels; ++ch) {
            put_le(data, 0x5a5a5a5a5a5a5a5aull >> i, c.bytes);
        }
    }
    // Bytes per frame: 3-byte samples in stereo give 6.
    const std::uint16_t block_align = static_cast<std::uint16_t>(c.bytes * channels);
    std::vector<std::uint8_t> fmt;
    // An extensible header says 0xFFFE here and carries the real tag in its sub-format.
    put_le(fmt, extensible ? 0xFFFE : c.tag, 2);
    put_le(fmt, channels, 2);
    put_le(fmt, 8000, 4);
    put_le(fmt, 8000u * block_align, 4);
    put_le(fmt, block_align, 2);
    // Extensible files put the container width here and the valid bits in the extension, so
    // s24in32 says 32 here and 24 there.
    put_le(fmt, extensible ? c.bytes * 8 : c.bits, 2);
    if (extensible) {
        // Extension size 22: valid bits, channel mask and the 16-byte sub-format.
        put_le(fmt, 22, 2);
        put_le(fmt, c.bits, 2);
        // Channel mask: front centre for mono, front left and right for stereo.
        put_le(fmt, channels == 1 ? 0x4 : 0x3, 4);
        // The sub-format starts with the tag, followed by the fixed 14 bytes below.
        put_le(fmt, c.tag, 2);
        const std::uint8_t guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                            0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
        fmt.insert(fmt.end(), std::begin(guid_tail), std::end(guid_tail));
    }
    std::vector<std::uint8_t> file = {'R', 'I', 'F', 'F'};
    // The RIFF size counts WAVE (4), the fmt header (8) and body, the data header (8) and the
    // samples.
    put_le(file, 4 + 8 + fmt.size() + 8 + data.size(), 4);
    for (char ch : std::string("WAVEfmt ")) file.push_back(static_cast<std::uint8_t>(ch));
    put_le(file, fmt.size(), 4);
    file.insert(file.end(), fmt.begin(), fmt.end());
    for (char ch : std::string("data")) file.push_back(static_cast<std::uint8_t>(ch));
    put_le(file, data.size(), 4);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// Compares bit patterns, so 0.0 and -0.0 differ and there is no tolerance.
void expect_same_samples(const std::vector<float>& got, const std::vector<float>& expected,
                         const std::string& what) {
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(expected[i]))
            << what << " sample " << i << ": " << got[i] << " vs " << expected[i];
    }
}

// Six formats, two channel counts and two header kinds give 24 files, each written to the same
// name.
TEST_F(WavFiles, EveryFormatMonoStereoPlainAndExtensibleGivesChannelZeroExactly) {
    for (const FormatCase& c : format_cases()) {
        for (std::uint16_t channels : {1, 2}) {
            for (bool extensible : {false, true}) {
                const std::string what = std::string(c.name) + " ch" + std::to_string(channels) +
                                         (extensible ? " extensible" : " plain");
                const fs::path path = write("f.wav", format_file(c, channels, extensible));
                auto reader = WavReader::open(path);
                ASSERT_TRUE(reader) << what << ": " << format_worker_error(reader.error());
                EXPECT_EQ(reader->header().sample_rate, 8000u);
                EXPECT_EQ(reader->header().channels, channels);
                expect_same_samples(read_all(path), c.expected, what);
            }
        }
    }
}

TEST_F(WavFiles, AFileCutShortEndsAfterItsLastWholeChannelZeroSample) {
    // s16 is the second case; its stereo frames are 4 bytes, with channel 0 in the first 2.
    const FormatCase& s16 = format_cases()[1];
    const std::vector<std::uint8_t> stereo = format_file(s16, 2, false);
    // Three frames of data end the file, so this is where the samples start.
    const std::size_t header = stereo.size() - 3 * 4;
    // Data bytes kept, against the channel-0 samples expected. 1 byte gives no sample, while 2
    // bytes already give one without its channel 1. 5 bytes still give one, 6 give two, and 11
    // give three, as the third frame's channel 0 sits at bytes 8 and 9. The header still claims
    // the full length.
    const struct {
        std::size_t data_bytes;
        std::size_t samples;
    } cuts[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 2}, {11, 3}};
    for (const auto& cut : cuts) {
        const fs::path path = write("cut.wav", testsig::truncated(stereo, header + cut.data_bytes));
        const std::vector<float> expected(
            s16.expected.begin(), s16.expected.begin() + static_cast<std::ptrdiff_t>(cut.samples));
        expect_same_samples(read_all(path), expected, "cut at " + std::to_string(cut.data_bytes));
    }
}

TEST_F(WavFiles, LongFilesReadWholeAcrossTheBuffer) {
    // An odd count of samples, with i*i mod 100000 inside the sine so that neighbours differ
    // unevenly.
    std::vector<float> signal(50'001);
    for (std::size_t i = 0; i < signal.size(); ++i) {
        signal[i] = static_cast<float>(std::sin(0.001 * static_cast<double>(i * i % 100'000)));
    }
    testsig::WavOptions options;
    options.sample_rate = 11025;
    options.channels = 2;
    options.format = testsig::WavFormat::S16;
    const std::vector<float> got =
        read_all(write("long.wav", testsig::encode_wav(signal, options)));
    ASSERT_EQ(got.size(), signal.size());
    // Every 997th sample, within one 16-bit step.
    for (std::size_t i = 0; i < got.size(); i += 997) {
        EXPECT_NEAR(got[i], signal[i], 1.0 / 32768.0);
    }
}

// A file of the given chunks after "RIFF", its size and "WAVE".
std::vector<std::uint8_t> riff_file(const std::vector<std::vector<std::uint8_t>>& chunks) {
    std::vector<std::uint8_t> body = {'W', 'A', 'V', 'E'};
    for (const auto& chunk : chunks) {
        body.insert(body.end(), chunk.begin(), chunk.end());
    }
    std::vector<std::uint8_t> file = {'R', 'I', 'F', 'F'};
    put_le(file, body.size(), 4);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// The size field holds the body's own length, and odd bodies get one zero pad byte: a body of 3
// makes a 12-byte chunk.
std::vector<std::uint8_t> chunk(const char* id, const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> out(id, id + 4);
    put_le(out, body.size(), 4);
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2 == 1) {
        out.push_back(0);
    }
    return out;
}

// A 16-byte plain format body. The byte rate is computed in 64 bits and cut to 4 bytes by put_le,
// so huge rates wrap there while the rate field stays exact.
std::vector<std::uint8_t> fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                                   std::uint16_t block_align, std::uint16_t bits) {
    std::vector<std::uint8_t> out;
    put_le(out, tag, 2);
    put_le(out, channels, 2);
    put_le(out, rate, 4);
    put_le(out, std::uint64_t{rate} * block_align, 4);
    put_le(out, block_align, 2);
    put_le(out, bits, 2);
    return out;
}

TEST_F(WavFiles, RefusedFilesSayWhatIsWrongInTheirOwnWords) {
    using testsig::WavDefect;
    // Sixteen zero bytes of samples for every built case.
    const std::vector<std::uint8_t> samples(16, 0);
    // A valid 16-bit mono file at any rate, for the rate bounds.
    const auto mono16 = [&](std::uint32_t rate) {
        return riff_file({chunk("fmt ", fmt_body(1, 1, rate, 2, 16)), chunk("data", samples)});
    };
    // An 8000 Hz file with the given tag, channels, frame size and bits; with tag 0xFFFE, its
    // 16-byte body lacks the extension.
    const auto header = [&](std::uint16_t tag, std::uint16_t channels, std::uint16_t block_align,
                            std::uint16_t bits) {
        return riff_file({chunk("fmt ", fmt_body(tag, channels, 8000, block_align, bits)),
                          chunk("data", samples)});
    };
    const struct {
        const char* name;
        std::vector<std::uint8_t> file;
        std::string text;
    } cases[] = {
        {"empty", {}, "the file is empty"},
        {"RIFX", testsig::malformed_wav(WavDefect::NotRiff), "not a RIFF/WAVE file"},
        {"AVI", testsig::malformed_wav(WavDefect::NotWave), "not a RIFF/WAVE file"},
        {"AIFF", {'F', 'O', 'R', 'M', 0, 0, 0, 4, 'A', 'I', 'F', 'F'}, "not a RIFF/WAVE file"},
        {"no fmt", testsig::malformed_wav(WavDefect::NoFmtChunk),
         "the sample data comes before the format chunk"},
        {"only fmt", testsig::malformed_wav(WavDefect::NoDataChunk), "the file has no data chunk"},
        {"nothing", riff_file({chunk("LIST", {1, 2})}), "the file has no format chunk"},
        {"short fmt", testsig::malformed_wav(WavDefect::ShortFmtChunk),
         "the format chunk is too short"},
        {"cut in fmt", testsig::malformed_wav(WavDefect::HeaderOnly),
         "the file ends inside its format chunk"},
        {"short extensible", header(0xFFFE, 1, 2, 16), "the extensible format chunk is too short"},
        // libsndfile called these an incomplete internal structure.
        {"two data chunks",
         riff_file({chunk("fmt ", fmt_body(1, 1, 8000, 2, 16)), chunk("data", samples),
                    chunk("data", samples)}),
         "the file has more than one data chunk"},
        {"MP3", testsig::malformed_wav(WavDefect::UnknownFormatTag),
         "unsupported WAV format tag: only PCM, IEEE float and extensible are read"},
        {"mute", testsig::malformed_wav(WavDefect::ZeroChannels), "the file has no channels"},
        {"zero rate", testsig::malformed_wav(WavDefect::ZeroSampleRate),
         "0 Hz is below the 6000 Hz the decoder needs"},
        {"5000 Hz", mono16(5000), "5000 Hz is below the 6000 Hz the decoder needs"},
        // Building a receiver for such rates took seconds to minutes.
        {"384001 Hz", mono16(384'001), "384001 Hz is above the 384000 Hz the decoder takes"},
        {"2^31 Hz", mono16(2147483648u), "2147483648 Hz is above the 384000 Hz the decoder takes"},
        {"2^32-1 Hz", mono16(4294967295u),
         "4294967295 Hz is above the 384000 Hz the decoder takes"},
        {"0 bits", header(1, 1, 1, 0), "unsupported PCM depth: 0 bits"},
        {"33 bits", header(1, 1, 5, 33), "unsupported PCM depth: 33 bits"},
        {"33 bits extensible", format_file({"s33", 1, 33, 5, {0}, {}}, 1, true),
         "unsupported PCM depth: 33 bits"},
        // Once let through and then decoded as nothing at all.
        {"64-bit float", header(3, 1, 8, 64), "unsupported sample format: 64-bit float"},
        {"64-bit float extensible", format_file({"f64", 3, 64, 8, {0}, {}}, 2, true),
         "unsupported sample format: 64-bit float"},
        {"16-bit float", header(3, 1, 2, 16), "unsupported sample format: 16-bit float"},
        {"float in 8 bytes", header(3, 1, 8, 32),
         "unsupported sample format: 32-bit float in 8 bytes"},
        {"12-bit PCM", header(1, 1, 2, 12), "unsupported sample format: 12-bit PCM in 2 bytes"},
        {"4-bit PCM", header(1, 1, 1, 4), "unsupported sample format: 4-bit PCM in 1 byte"},
        {"uneven frames", header(1, 2, 3, 8),
         "the header's frame size of 3 bytes does not fit 2 channels"},
        {"no frame size", header(1, 1, 0, 16),
         "the header's frame size of 0 bytes does not fit 1 channel"},
    };
    // Each case overwrites the same file.
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(write("bad.wav", c.file)), c.text) << c.name;
    }

    // A missing file gives the system's own text for ENOENT.
    EXPECT_EQ(refusal(dir_ / "missing.wav"), std::strerror(ENOENT));
    EXPECT_EQ(refusal(dir_), "not a regular file");
    // A FIFO at the recording's path, to check that it is refused rather than opened.
    ASSERT_EQ(::mkfifo((dir_ / "pipe.wav").c_str(), 0600), 0);
    EXPECT_EQ(refusal(dir_ / "pipe.wav"), "not a regular file");  // and does not wait for a writer
}

TEST_F(WavFiles, ChunksTheReaderSkipsAreNotShownToLibsndfile) {
    // A damaged LIST chunk after the samples, on which libsndfile's own parser loops for ever.
    std::vector<std::uint8_t> list = {'L', 'I', 'S', 'T'};
    // The bytes set here, with 0xff elsewhere, are appended raw after the chunks, size field
    // included.
    list.resize(84, 0xff);
    list[44] = 0xdf;
    list[79] = 'R';
    list[80] = 'I';
    list[82] = 'F';
    // 32-bit float mono with 192 bytes of data: 192 / 4 = 48 samples must come back.
    std::vector<std::uint8_t> file = riff_file({chunk("fmt ", fmt_body(3, 1, 8000, 4, 32)),
                                                chunk("data", std::vector<std::uint8_t>(192, 0))});
    file.insert(file.end(), list.begin(), list.end());
    const std::vector<float> samples = read_all(write("list.wav", file));
    EXPECT_EQ(samples.size(), 48u);
}

TEST_F(WavFiles, ADataSizeNeverFilledInIsTakenFromTheFile) {
    // Four 16-bit little-endian samples: 0x4000, 0xc000, 0x7fff and 0x8000.
    const std::vector<std::uint8_t> four = {0x00, 0x40, 0x00, 0xc0, 0xff, 0x7f, 0x00, 0x80};
    const std::vector<float> expected = {0.5f, -0.5f, static_cast<float>(32767 / 32768.0), -1.0f};
    const struct {
        const char* name;
        std::uint32_t claimed;  // the data chunk's size field
        bool from_file;
    } cases[] = {
        {"zero, as a recorder writes it first", 0, true},
        {"more than the file holds", 0x7fffffff, true},
        {"the whole chunk", 8, false},
    };
    for (const auto& c : cases) {
        // The data header is written by hand so that its size field can claim anything.
        std::vector<std::uint8_t> file = riff_file({chunk("fmt ", fmt_body(1, 1, 8000, 2, 16))});
        for (char ch : std::string("data")) file.push_back(static_cast<std::uint8_t>(ch));
        put_le(file, c.claimed, 4);
        file.insert(file.end(), four.begin(), four.end());
        const fs::path path = write("unfinished.wav", file);
        auto reader = WavReader::open(path);
        ASSERT_TRUE(reader) << c.name << ": " << format_worker_error(reader.error());
        // The length comes from the file when the claimed size is 0 or past the file's end, and
        // from the header when it matches.
        EXPECT_EQ(reader->length_from_file(), c.from_file) << c.name;
        expect_same_samples(read_all(path), expected, c.name);
    }
}

TEST_F(WavFiles, TheChunkWalkStopsAtZerosAndAfterAHandfulOfChunks) {
    // fmt and a 16-byte data chunk of 8 samples, followed by the given tail.
    const auto with_tail = [&](const std::vector<std::vector<std::uint8_t>>& tail) {
        std::vector<std::vector<std::uint8_t>> chunks = {
            chunk("fmt ", fmt_body(1, 1, 8000, 2, 16)),
            chunk("data", std::vector<std::uint8_t>(16, 0))};
        chunks.insert(chunks.end(), tail.begin(), tail.end());
        return riff_file(chunks);
    };
    // A second data chunk the walk must not reach: a zero-padded or pre-allocated tail, and a
    // run of chunks no recording has.
    std::vector<std::uint8_t> zeros(4096, 0);
    // 4096 zeros and then a second data chunk with a 2-byte body.
    zeros.insert(zeros.end(), {'d', 'a', 't', 'a', 2, 0, 0, 0, 0, 0});
    // 100 junk chunks of 10 bytes each before another data chunk.
    std::vector<std::vector<std::uint8_t>> many(100, chunk("junk", {1, 2}));
    many.push_back(chunk("data", {0, 0}));
    for (const auto& file : {with_tail({zeros}), with_tail(many)}) {
        // Only the first data chunk's 8 samples come back, and there is no refusal for a second
        // one.
        EXPECT_EQ(read_all(write("tail.wav", file)).size(), 8u);
    }

    // Gigabytes of zeros after the samples, held by a sparse file: opened at once.
    const fs::path sparse = write("sparse.wav", with_tail({}));
    // truncate extends the file to 0xFFFFFFFF bytes of holes after the samples; open must not read
    // through them.
    ASSERT_EQ(::truncate(sparse.c_str(), 0xFFFFFFFF), 0);
    auto reader = WavReader::open(sparse);
    ASSERT_TRUE(reader) << format_worker_error(reader.error());
    std::vector<float> block(8);
    // The block of 8 still fills from the samples before the holes.
    EXPECT_EQ(reader->read_channel0(block), 8u);
}

TEST_F(WavFiles, TheRatesAtEitherBoundAreRead) {
    // Both bounds are accepted, where 5000 and 384001 were refused above.
    for (const std::uint32_t rate : {6000u, 384000u}) {
        // 0x4000 and 0xc000 read as 0.5 and -0.5.
        const std::vector<std::uint8_t> two = {0x00, 0x40, 0x00, 0xc0};
        const fs::path path =
            write("edge.wav",
                  riff_file({chunk("fmt ", fmt_body(1, 1, rate, 2, 16)), chunk("data", two)}));
        auto reader = WavReader::open(path);
        ASSERT_TRUE(reader) << rate << ": " << format_worker_error(reader.error());
        EXPECT_EQ(reader->header().sample_rate, rate);
        expect_same_samples(read_all(path), {0.5f, -0.5f}, std::to_string(rate));
    }
}

}  // namespace
}  // namespace app
