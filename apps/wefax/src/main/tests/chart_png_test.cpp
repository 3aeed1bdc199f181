/*
 * Tests that write_grey_png stores an 8-bit grey PNG whose rows read back unchanged. They also
 * check that it numbers a taken name instead of overwriting it, reports failures with the system's
 * error text, and leaves no temporary or partial file behind. The last test checks that
 * chart_file_name renders local time, IOC and line rate. Each fixture test works in its own new
 * temporary directory, and entries() lists that directory so a test can prove which files remain.
 */
#include "charts/chart_png.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <regex>

#include "main/tests/png_reader.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;

class ChartPngTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place inside the string's buffer, so on success
        // pattern already holds the created directory's name; the ASSERT stops the test if
        // creation failed.
        std::string pattern = (fs::temp_directory_path() / "chart-png-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Lists only the top level, in the order the system returns, so tests either compare against a
    // single path or check the count.
    std::vector<fs::path> entries() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(dir)) found.push_back(entry.path());
        return found;
    }

    fs::path dir;
};

// Each row a different ramp, so a flipped, mirrored or transposed image shows.
std::vector<std::uint8_t> ramp(std::uint32_t width, std::uint32_t height) {
    // Widening to size_t before multiplying keeps width * height from overflowing 32 bits.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            pixels[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint8_t>((x + 7 * y) & 0xFF);
    return pixels;
}

TEST_F(ChartPngTest, WritesGreyRowsTopDownAndLeavesNoTemporaryFile) {
    const auto pixels = ramp(905, 37);
    const fs::path target = dir / "chart.png";
    ASSERT_TRUE(write_grey_png(target, pixels, 905, 37).has_value());

    const auto image = testing::read_png(target);
    ASSERT_TRUE(image.has_value());
    EXPECT_TRUE(image->stored_as_grey8);
    EXPECT_EQ(image->width, 905u);
    EXPECT_EQ(image->height, 37u);
    EXPECT_EQ(image->pixels, pixels);
    // Only the target exists afterwards, so the write left nothing beside it.
    EXPECT_EQ(entries(), std::vector<fs::path>{target});
}

TEST_F(ChartPngTest, ATakenNameIsNumberedAndTheExistingFileKept) {
    const fs::path target = dir / "chart.png";
    const std::vector<std::uint8_t> charts[] = {ramp(1810, 20), ramp(905, 3), ramp(905, 5)};
    const fs::path expected[] = {target, dir / "chart-2.png", dir / "chart-3.png"};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::uint32_t width = i == 0 ? 1810 : 905;
        // The same target is passed each time; the height comes back from the pixel count, e.g.
        // 905 * 3 / 905 = 3 for the second chart.
        const auto written = write_grey_png(target, charts[i], width,
                                            static_cast<std::uint32_t>(charts[i].size() / width));
        ASSERT_TRUE(written.has_value()) << written.error();
        EXPECT_EQ(*written, expected[i]);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const auto image = testing::read_png(expected[i]);
        ASSERT_TRUE(image.has_value()) << expected[i];
        EXPECT_EQ(image->pixels, charts[i]) << expected[i];
    }
    EXPECT_EQ(entries().size(), 3u) << "no temporary file is left";
}

TEST_F(ChartPngTest, MissingFolderFailsWithTheSystemTextAndIsNotCreated) {
    const fs::path gone = dir / "Received";
    const auto result = write_grey_png(gone / "chart.png", ramp(4, 4), 4, 4);
    ASSERT_FALSE(result.has_value());
    // The message is the system's text for a missing directory, and writing never creates the
    // parent folder.
    EXPECT_EQ(result.error(), "No such file or directory");
    EXPECT_FALSE(fs::exists(gone));
}

TEST_F(ChartPngTest, WriteFailingPartWayKeepsTheOldFileAndLeavesNoPartialFile) {
    const fs::path target = dir / "chart.png";
    const auto old_pixels = ramp(16, 16);
    ASSERT_TRUE(write_grey_png(target, old_pixels, 16, 16).has_value());

    // A file-size limit makes the write fail part-way, like a full disk.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignoring SIGXFSZ makes a write past the size limit fail with an error instead of ending the
    // process.
    const auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = saved;
    tight.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    // Pseudo-random bytes compress poorly, so the encoded image grows well past the 4096-byte
    // limit while the old 16x16 file was written before the limit was set.
    std::vector<std::uint8_t> noise(1810 * 200);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    const auto result = write_grey_png(target, noise, 1810, 200);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, saved_handler);

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "File too large");
    EXPECT_EQ(entries(), std::vector<fs::path>{target});
    const auto image = testing::read_png(target);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->pixels, old_pixels);
}

TEST_F(ChartPngTest, WrongPixelCountIsRefusedAndNothingWritten) {
    struct Case {
        std::size_t pixels;
        std::uint32_t width, height;
    };
    // 15 and 17 miss 4x4 = 16, and a zero width or height matches zero pixels yet is still refused
    // as empty.
    for (const Case c : {Case{15, 4, 4}, Case{17, 4, 4}, Case{0, 0, 4}, Case{0, 4, 0}}) {
        const std::vector<std::uint8_t> pixels(c.pixels, 128);
        const auto result = write_grey_png(dir / "chart.png", pixels, c.width, c.height);
        ASSERT_FALSE(result.has_value()) << c.pixels << " " << c.width << "x" << c.height;
        EXPECT_EQ(result.error(), "the chart has no pixels to save");
    }
    EXPECT_TRUE(entries().empty());
}

TEST(ChartFileName, LocalTimeFormatAndLineRates) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const std::time_t when = 1781622245;  // 2026-06-16 15:04:05 UTC
    const struct {
        std::uint8_t ioc, lpm;
        const char* name;
    } cases[] = {
        {0, 3, "20260616-150405-IOC576-120LPM.png"}, {1, 0, "20260616-150405-IOC288-60LPM.png"},
        {0, 1, "20260616-150405-IOC576-90LPM.png"},  {0, 2, "20260616-150405-IOC576-100LPM.png"},
        {1, 4, "20260616-150405-IOC288-180LPM.png"}, {0, 5, "20260616-150405-IOC576-240LPM.png"},
    };
    // chart_format maps IOC index 0 to 576 and 1 to 288, and line-rate index 0 to 5 to 60, 90,
    // 100, 120, 180 and 240; the name is local date, time, IOC and LPM.
    for (const auto& c : cases)
        EXPECT_EQ(chart_file_name(when, *chart_format(c.ioc, c.lpm)), c.name);

    ::setenv("TZ", "JST-9", 1);
    ::tzset();
    // Nine hours ahead of UTC carries 15:04:05 past midnight, so both the time and the date part
    // change.
    EXPECT_EQ(chart_file_name(when, *chart_format(0, 3)), "20260617-000405-IOC576-120LPM.png");
    ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
}  // namespace app
