// Decoding recordings in this process, several at once, so that the sanitizers see the threads:
// every chart of every file written once and printed once, failures named per file.

#include "main/decode.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "testsig/testsig.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;

class DecodeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "wefax-decode-XXXXXX").string();
        // mkdtemp fills in the XXXXXX of pattern in place; on failure the test stops here.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }

    // Two short transmissions, IOC 576 and then IOC 288, with `seed` in the second chart.
    fs::path recording(const std::string& name, std::uint32_t seed) {
        testsig::SignalParams params;
        params.sample_rate = 11025;
        params.lines_per_minute = 240;
        const auto first = testsig::standard_transmission(
            params, 576, testsig::test_chart(1810, 20), 3.0, 6.0, 3.0);
        const auto second = testsig::standard_transmission(
            params, 288, testsig::map_chart(905, 20, seed), 3.0, 6.0, 3.0);
        std::vector<float> samples = first.samples;
        // One second of silence at 11025 Hz separates the two transmissions, so each recording
        // should yield two charts.
        samples.resize(samples.size() + 11025, 0.0F);
        samples.insert(samples.end(), second.samples.begin(), second.samples.end());
        const fs::path path = root / name;
        testsig::write_file(path, testsig::encode_wav(samples, {.sample_rate = 11025}));
        return path;
    }

    fs::path root;
};

TEST_F(DecodeTest, EveryChartOfEveryFileIsWrittenAndPrintedOnce) {
    DecodeJob job;
    for (std::uint32_t i = 0; i < 3; ++i) {
        // A different seed per file makes the second chart of each recording differ from the
        // others.
        job.files.push_back(recording(fmt::format("night-{}.wav", i), i + 1).string());
    }
    // A path that does not exist, to check that one failing file is reported without stopping the
    // others.
    job.files.push_back((root / "missing.wav").string());
    // Neither folder exists yet, so the decode has to create both levels.
    job.output_dir = root / "charts" / "new";
    job.parallel = 3;

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The result is true only if every file gave a chart.
    const bool all = decode_recordings(job);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    const std::string errors = ::testing::internal::GetCapturedStderr();

    EXPECT_FALSE(all) << "one file gave no chart";
    // stderr holds exactly one line: the failing path and the system's error text.
    EXPECT_EQ(errors, (root / "missing.wav").string() + ": No such file or directory\n");
    std::set<fs::path> listed;
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) listed.insert(line);
    std::set<fs::path> written;
    for (const auto& entry : fs::directory_iterator(job.output_dir)) written.insert(entry.path());
    // The set of printed paths must match the set of files on disk, so nothing is printed without
    // being written and nothing is written without being printed.
    EXPECT_EQ(listed, written);
    // Three recordings with two charts each give six files.
    ASSERT_EQ(written.size(), 6u) << printed;
    const auto count = [&](const char* suffix) {
        return std::count_if(written.begin(), written.end(), [&](const fs::path& p) {
            return p.filename().string().find(suffix) != std::string::npos;
        });
    };
    // File names carry the IOC and line rate, so each transmission type appears once per
    // recording.
    EXPECT_EQ(count("-IOC576-240LPM"), 3);
    EXPECT_EQ(count("-IOC288-240LPM"), 3);
}

}  // namespace
}  // namespace app
