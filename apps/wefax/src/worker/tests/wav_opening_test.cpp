// Recordings opened on a thread of their own, on a disk that holds the reads of one file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "testsig/testsig.hpp"
#include "worker/tests/support/slow_disk.hpp"
#include "worker/wav/opening.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::testing::open_descriptors;
using app::testing::SlowDisk;

struct CountingRepaint final : RepaintHandle {
    void request_repaint() override { ++requests; }
    std::atomic<int> requests{0};
};

template <typename Done>
bool eventually(Done done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class WavOpeningTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("wefax-opening-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        recording = dir / "chart.wav";
        const std::vector<float> silence(8000, 0.0F);
        testsig::write_file(recording, testsig::encode_wav(silence, {.sample_rate = 8000}));
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
    fs::path recording;
    std::shared_ptr<CountingRepaint> repaint = std::make_shared<CountingRepaint>();
};

TEST_F(WavOpeningTest, OutcomeComesOnceWithARepaintAndRefusalsKeepTheReadersText) {
    struct Case {
        fs::path path;
        std::string refusal;  // empty: accepted
    };
    const Case cases[] = {
        {recording, ""},
        {dir / "missing.wav", "No such file or directory"},
        {dir, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        const int requests = repaint->requests.load();
        WavOpening opening = WavOpening::start(c.path, repaint);
        EXPECT_EQ(opening.path(), c.path);
        std::optional<WavOpening::Outcome> outcome;
        ASSERT_TRUE(eventually([&] { return (outcome = opening.take()).has_value(); }));
        EXPECT_FALSE(opening.take()) << "once";
        EXPECT_TRUE(eventually([&] { return repaint->requests.load() > requests; }));
        if (c.refusal.empty()) {
            ASSERT_TRUE(*outcome) << format_worker_error(outcome->error());
            EXPECT_EQ((*outcome)->header().sample_rate, 8000u);
        } else {
            ASSERT_FALSE(*outcome);
            EXPECT_EQ(format_worker_error(outcome->error()), c.refusal);
        }
    }
}

// What the window meets on a hung disk: the open holds no one up, not even when it is let go
// of, and the file is closed once the read returns.
TEST_F(WavOpeningTest, AHeldReadKeepsTheOutcomeBackAndAnAbandonedOpeningClosesItsFile) {
    SlowDisk disk(recording);
    std::optional<WavOpening> opening = WavOpening::start(recording, repaint);
    ASSERT_TRUE(disk.wait_for_held_read());
    EXPECT_EQ(open_descriptors(recording), 1);
    EXPECT_FALSE(opening->take());
    EXPECT_EQ(repaint->requests.load(), 0);

    opening.reset();
    // Still held: letting go did not wait for the read.
    EXPECT_EQ(disk.held(), 1);

    disk.release();
    EXPECT_TRUE(eventually([&] { return open_descriptors(recording) == 0; }));
    EXPECT_FALSE(disk.gave_up());
}

}  // namespace
}  // namespace app
