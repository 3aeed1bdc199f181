#include "gallery/png_reader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "charts/chart_png.hpp"
#include "gallery/tests/png_files.hpp"
#include "gallery/thumbnail.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
using test::PngSpec;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "wefax-png-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

TEST(PngReader, ReadsBackTheChartsTheProgramWrites) {
    TempDir dir;
    std::vector<std::uint8_t> pixels(905 * 7);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 13);
    const auto written = write_grey_png(dir.path / "chart.png", pixels, 905, 7);
    ASSERT_TRUE(written) << written.error();
    const auto image = read_grey_png_file(*written);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(*image, (GreyImage{905, 7, pixels}));
}

// Every colour type and depth a PNG may have becomes 8-bit grey of the same size; grey keeps its
// levels scaled to 0-255, interlaced or not.
TEST(PngReader, AnyKindOfPngBecomesGrey) {
    struct Case {
        int colour;
        int depth;
    };
    constexpr Case kinds[] = {
        {PNG_COLOR_TYPE_GRAY, 1},       {PNG_COLOR_TYPE_GRAY, 2},      {PNG_COLOR_TYPE_GRAY, 4},
        {PNG_COLOR_TYPE_GRAY, 8},       {PNG_COLOR_TYPE_GRAY, 16},     {PNG_COLOR_TYPE_PALETTE, 4},
        {PNG_COLOR_TYPE_PALETTE, 8},    {PNG_COLOR_TYPE_RGB, 8},       {PNG_COLOR_TYPE_RGB, 16},
        {PNG_COLOR_TYPE_GRAY_ALPHA, 8}, {PNG_COLOR_TYPE_RGB_ALPHA, 8},
    };
    for (const bool interlaced : {false, true}) {
        for (const Case& kind : kinds) {
            const PngSpec spec{11, 9, kind.colour, kind.depth, interlaced};
            const auto image = read_grey_png(test::encode_png(spec));
            ASSERT_TRUE(image) << kind.colour << "/" << kind.depth << ": " << image.error();
            EXPECT_EQ(image->width, 11U);
            EXPECT_EQ(image->height, 9U);
            ASSERT_EQ(image->pixels.size(), 99U);
            if (kind.colour != PNG_COLOR_TYPE_GRAY) continue;
            const double max = (1U << kind.depth) - 1;
            for (std::uint32_t y = 0; y < 9; ++y) {
                for (std::uint32_t x = 0; x < 11; ++x) {
                    const double want = test::sample(x, y, 0, kind.depth) * 255.0 / max;
                    EXPECT_NEAR(image->pixels[y * 11 + x], want, 0.51)
                        << kind.depth << " bits, interlaced " << interlaced << " at " << x << ","
                        << y;
                }
            }
        }
    }
}

TEST(PngReader, DamagedFilesAreRefusedWithAReason) {
    const std::vector<std::uint8_t> good = test::encode_png(PngSpec{40, 30});
    const auto whole = read_grey_png(good);
    ASSERT_TRUE(whole);
    // Cut short anywhere: a reason, or, cut after the image data, the whole picture.
    for (std::size_t size = 0; size < good.size(); ++size) {
        const auto image = read_grey_png(std::span(good).first(size));
        if (image) {
            EXPECT_EQ(*image, *whole) << "cut at " << size;
            EXPECT_GT(size, good.size() - 13);  // only the end marker (12 bytes) is missing
        } else {
            EXPECT_FALSE(image.error().empty()) << "cut at " << size;
        }
    }
    // One byte changed anywhere: refused (a checksum), or a picture no larger than allowed.
    for (std::size_t at = 0; at < good.size(); ++at) {
        std::vector<std::uint8_t> bad = good;
        bad[at] ^= 0x5A;
        const auto image = read_grey_png(bad);
        if (image) {
            EXPECT_EQ(image->pixels.size(), static_cast<std::size_t>(image->width) * image->height);
        } else {
            EXPECT_FALSE(image.error().empty()) << "byte " << at;
        }
    }
}

// Headers that ask for more than the limits allow are refused before any row is read.
TEST(PngReader, LimitsRefuseLargeImages) {
    const std::vector<std::uint8_t> wide = test::encode_png(PngSpec{300, 2});
    const std::vector<std::uint8_t> tall = test::encode_png(PngSpec{2, 300});
    const std::vector<std::uint8_t> big = test::encode_png(PngSpec{100, 100});
    EXPECT_FALSE(read_grey_png(wide, PngLimits{.max_width = 299}));
    EXPECT_FALSE(read_grey_png(tall, PngLimits{.max_height = 299}));
    EXPECT_FALSE(read_grey_png(big, PngLimits{.max_pixels = 9999}));
    EXPECT_TRUE(read_grey_png(big, PngLimits{.max_pixels = 10000}));
}

// An 8 x 8 picture whose colour profile (iCCP) claims 1.19 GB once decompressed; a fuzzer found
// that libpng then allocated it. Ancillary chunks are not read at all now.
constexpr std::uint8_t HUGE_PROFILE[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x08, 0x02, 0x00, 0x00, 0x01, 0x3c, 0x6a, 0x19,
    0x4a, 0x00, 0x00, 0x00, 0x57, 0x69, 0x43, 0x43, 0x50, 0x08, 0x99, 0x63, 0x60, 0x60, 0xe5, 0x62,
    0x98, 0x32, 0x73, 0x1e, 0x83, 0x8e, 0xa1, 0xd9, 0x81, 0xa3, 0xa7, 0x18, 0xbc, 0xfc, 0x43, 0xee,
    0x01, 0x3c, 0x6a, 0x19, 0x4a, 0x00, 0x00, 0x00, 0x57, 0x49, 0x44, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x69, 0x43, 0x43, 0x50, 0x00, 0x89, 0x50, 0x4e,
    0x47, 0x0d, 0x01, 0x3c, 0x7a, 0x54, 0x58, 0x74, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

// Peak memory is measured in a child process of its own; sanitizers keep shadow memory of
// their own, so only the plain build measures it.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(PngReader, AChunkClaimingHugeSizesCostsNothing) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto image = read_grey_png(HUGE_PROFILE);
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        // The image data of this file is cut short: refused for that, within 64 MB.
        const bool refused = !image && image.error() == "the file ends too early";
        ::_exit(refused && usage.ru_maxrss < 64 * 1024 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
#endif

// Whatever libpng and zlib allocate comes out of a budget.
TEST(PngReader, TheDecoderStaysWithinItsMemoryBudget) {
    const std::vector<std::uint8_t> chart = test::encode_png(PngSpec{1810, 20});
    EXPECT_TRUE(read_grey_png(chart, PngLimits{.max_decoder_bytes = 1U << 20}));
    const auto starved = read_grey_png(chart, PngLimits{.max_decoder_bytes = 16U << 10});
    ASSERT_FALSE(starved);
    EXPECT_THAT(starved.error(), ::testing::HasSubstr("memory"));
}

TEST(PngReader, OnlyRegularFilesAreRead) {
    TempDir dir;
    const fs::path fifo = dir.path / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir.path / "folder.png");
    const std::vector<std::uint8_t> bytes(1000, 7);
    {
        std::FILE* file = std::fopen((dir.path / "large.png").c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    // A pipe nobody writes to must not hold the reader.
    EXPECT_THAT(read_grey_png_file(fifo).error(), testing::HasSubstr("not a regular file"));
    EXPECT_FALSE(read_grey_png_file(dir.path / "folder.png"));
    EXPECT_FALSE(read_grey_png_file(dir.path / "missing.png"));
    EXPECT_THAT(
        read_png_file_bytes(dir.path / "large.png", PngLimits{.max_file_bytes = 999}).error(),
        testing::HasSubstr("too large"));
    EXPECT_THAT(read_grey_png_file(dir.path / "large.png").error(),
                testing::HasSubstr("not a PNG"));
}

TEST(Thumbnail, FitsTheBoxWithTheImagesAspect) {
    struct Case {
        std::uint32_t width, height;
        ThumbnailSize size;
    };
    constexpr Case cases[] = {
        {1810, 1200, {160, 106}}, {1810, 7200, {40, 160}}, {905, 905, {160, 160}},
        {100, 50, {100, 50}},     {5000, 1, {160, 1}},     {1, 5000, {1, 160}},
        {0, 10, {0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(thumbnail_size(c.width, c.height), c.size) << c.width << "x" << c.height;
    }
}

// Three pixels into two: each thumbnail pixel is the average of one and a half.
TEST(Thumbnail, AveragesTheAreaUnderEachPixel) {
    const auto average = [](std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> grey,
                            std::uint32_t box) {
        ThumbnailSink sink(box);
        sink.begin(w, h);
        for (std::uint32_t y = 0; y < h; ++y) sink.row(y, std::span(grey).subspan(y * w, w));
        return sink.image();
    };
    EXPECT_EQ(average(3, 1, {0, 90, 180}, 2), (GreyImage{2, 1, {30, 150}}));
    EXPECT_EQ(average(1, 3, {0, 90, 180}, 2), (GreyImage{1, 2, {30, 150}}));
    // 4 x 4 into 2 x 2: the four quarters.
    EXPECT_EQ(
        average(4, 4, {0, 0, 255, 255, 0, 0, 255, 255, 10, 20, 100, 100, 30, 40, 100, 100}, 2),
        (GreyImage{2, 2, {0, 255, 25, 100}}));

    const auto png = test::encode_png(PngSpec{1810, 300});
    const auto thumbnail = read_png_thumbnail(png);
    ASSERT_TRUE(thumbnail) << thumbnail.error();
    EXPECT_EQ(thumbnail->width, 160U);
    EXPECT_EQ(thumbnail->height, 27U);
}

}  // namespace
}  // namespace app
