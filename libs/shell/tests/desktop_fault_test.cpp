// The opener when the system cannot start its waiter thread: the child is still reaped.
#include <gtest/gtest.h>

#include "audio/test_support/thread_faults.hpp"
#include "fake_opener.hpp"
#include "shell/desktop.hpp"

namespace {

using shell_test::child_process_count;
using shell_test::FakeOpener;

TEST_F(FakeOpener, NoThreadOrNoMemoryForTheWaiterStillOpensAndLeavesNoZombie) {
    shell::XdgDesktop desktop;
    const auto open = [&] { ASSERT_TRUE(desktop.open_url("https://example.invalid/")); };
    const std::size_t nth = audio::test_support::allocations_until_thread_start(open);
    ASSERT_GT(nth, 0u);
    {
        const audio::test_support::FailingThreadStarts no_threads;
        open();
    }
    {
        const audio::test_support::FailingAllocation no_memory(nth);
        open();
    }
    EXPECT_EQ(wait_for_records(3).size(), 3u);
    // The two opens without a waiter thread waited for their child themselves; the first one's
    // waiter may still be finishing.
    int remaining = child_process_count();
    for (int attempt = 0; attempt < 1000 && remaining > 0; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        remaining = child_process_count();
    }
    EXPECT_EQ(remaining, 0);
}

}  // namespace
