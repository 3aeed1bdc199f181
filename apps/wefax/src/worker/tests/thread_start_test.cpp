// Workers whose thread cannot start, for want of threads or of memory: the failure is the
// worker's own error, never an exception out of the window's frame.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "audio/test_support/thread_faults.hpp"
#include "testsig/testsig.hpp"
#include "worker/lifecycle.hpp"
#include "worker/wav/feeder.hpp"
#include "worker/wav/opening.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
using audio::test_support::allocations_until_thread_start;
using audio::test_support::FailingAllocation;
using audio::test_support::FailingThreadStarts;

// Each call makes its own queue and counter, so the probe and the failing start each consume a
// source of their own.
audio::SampleSource source() {
    auto queue = audio::create_sample_queue(64).value();
    return {std::move(queue.consumer), audio::create_dropped_counter(), 0, 8000};
}

// Runs `start` with its thread start failing in the given way. For memory, `start` runs once
// first to count the allocations up to the thread start.
void with_failing_thread(bool out_of_memory, const std::function<void()>& probe,
                         const std::function<void()>& start) {
    // The probe is not needed here: the guard lives only for the call of start.
    if (!out_of_memory) {
        FailingThreadStarts no_threads;
        start();
        return;
    }
    // The count depends on start allocating exactly as the probe did, which is why both lambdas
    // make the same call on equal inputs. A failed ASSERT_GT returns from this helper before start
    // runs, and the test then fails at its own check of the result.
    const std::size_t nth = allocations_until_thread_start(probe);
    ASSERT_GT(nth, 0U);
    FailingAllocation no_memory(nth);
    start();
}

class ThreadStart : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        // Per-process directory, so concurrent test processes do not share the file.
        dir = fs::temp_directory_path() / ("wefax-thread-start-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        testsig::write_file(dir / "short.wav", testsig::encode_wav(std::vector<float>(8000, 0.0F),
                                                                   {.sample_rate = 8000}));
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
};

TEST_P(ThreadStart, TheSessionComesBackWithoutAThreadAndSaysSo) {
    auto probe_source = source();
    auto failing_source = source();
    std::optional<ReceiveWorker> worker;
    with_failing_thread(
        GetParam(), [&] { spawn_receive_worker(std::move(probe_source), {}, nullptr); },
        [&] { worker.emplace(spawn_receive_worker(std::move(failing_source), {}, nullptr)); });
    ASSERT_TRUE(worker);
    EXPECT_FALSE(worker->thread);
    // The failure arrives as the worker's pending status snapshot, not as an exception.
    const auto snapshot = take_pending_snapshot(*worker->shared_status);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->error, (WorkerError{WorkerError::Unavailable{"reception"}}));
}

TEST_P(ThreadStart, TheFeederIsRefusedAsUnavailable) {
    // Two readers of the same file, since start_wav_feeder takes each one by move.
    auto probe_reader = WavReader::open(dir / "short.wav");
    auto failing_reader = WavReader::open(dir / "short.wav");
    ASSERT_TRUE(probe_reader && failing_reader);
    std::optional<std::expected<WavFeed, WorkerError>> feed;
    with_failing_thread(
        GetParam(), [&] { start_wav_feeder(std::move(*probe_reader)); },
        [&] { feed.emplace(start_wav_feeder(std::move(*failing_reader))); });
    ASSERT_TRUE(feed);
    ASSERT_FALSE(feed->has_value());
    EXPECT_EQ(feed->error(), (WorkerError{WorkerError::Unavailable{"file reading"}}));
}

TEST_P(ThreadStart, AnOpeningWithoutAThreadIsRefusedAtOnce) {
    std::optional<WavOpening> opening;
    with_failing_thread(
        GetParam(), [&] { WavOpening::start(dir / "short.wav", nullptr); },
        [&] { opening.emplace(WavOpening::start(dir / "short.wav", nullptr)); });
    ASSERT_TRUE(opening);
    // Taken once, without polling: with no thread started, the outcome must already be there.
    auto outcome = opening->take();
    ASSERT_TRUE(outcome) << "no thread to wait for";
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error(), (WorkerError{WorkerError::Unavailable{"file opening"}}));
}

// The bool parameter picks the failure: false names the case Threads, true names it Memory.
INSTANTIATE_TEST_SUITE_P(OutOf, ThreadStart, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Threads"; });

}  // namespace
}  // namespace app
