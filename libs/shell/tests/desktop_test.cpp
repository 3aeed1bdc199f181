#include "shell/desktop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "fake_opener.hpp"
#include "shell/process.hpp"

namespace {

using shell_test::child_process_count;
using shell_test::FakeOpener;

TEST_F(FakeOpener, ArgumentArrivesAsOneUntouchedArgumentWithStreamsOnDevNull) {
    const std::string tricky = "/tmp/no such dir/it's \"quoted\" $(touch x); *; `id` \\ end";
    shell::XdgDesktop desktop;
    desktop.set_receiving(true);
    desktop.set_receiving(false);
    ASSERT_TRUE(desktop.open_folder(tricky).has_value());
    const auto found = wait_for_records(1);
    ASSERT_EQ(found.size(), 1u);
    const std::string expected =
        std::string("1") + '\0' + tricky + '\0' + "/dev/null /dev/null /dev/null" + '\0';
    EXPECT_EQ(found[0], expected);
}

// The opener gets back the default action of what this program ignores for itself, and keeps
// what the program's own parent set up (here SIGUSR1, ignored before the program changed
// anything).
TEST_F(FakeOpener, OpenerGetsBackOnlyTheSignalsTheProgramChanged) {
    // This opener records the set of signals it ignores instead.
    const std::filesystem::path script = root_ / "bin" / "xdg-open";
    std::ofstream(script, std::ios::trunc)
        << "#!/bin/sh\nPATH=/usr/bin:/bin\nout=\"$FAKE_OPENER_RECORDS/$$\"\n"
           "grep '^SigIgn:' /proc/$$/status > \"$out.tmp\"\nmv \"$out.tmp\" \"$out\"\n";
    const auto inherited = std::signal(SIGUSR1, SIG_IGN);
    shell::ignore_own_signal(SIGXFSZ);
    const bool opened = shell::XdgDesktop().open_url("https://example.invalid/").has_value();
    std::signal(SIGUSR1, inherited);
    ASSERT_TRUE(opened);
    const auto found = wait_for_records(1);
    ASSERT_EQ(found.size(), 1u);
    const auto tab = found[0].find('\t');
    ASSERT_NE(tab, std::string::npos) << found[0];
    const unsigned long long ignored = std::stoull(found[0].substr(tab + 1), nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGXFSZ - 1)), 0u) << found[0];
    EXPECT_NE(ignored & (1ULL << (SIGUSR1 - 1)), 0u) << found[0];
}

// A variable the program set as its own default stays out of the opener's environment; one the
// user set passes on, also when the program would have set it.
TEST_F(FakeOpener, OpenerDoesNotInheritTheProgramsOwnVariables) {
    const std::filesystem::path script = root_ / "bin" / "xdg-open";
    std::ofstream(script, std::ios::trunc)
        << "#!/bin/sh\nPATH=/usr/bin:/bin\nout=\"$FAKE_OPENER_RECORDS/$$\"\n"
           "printf '%s %s' \"${WEFAX_TEST_OWN-unset}\" \"${WEFAX_TEST_USERS-unset}\" > "
           "\"$out.tmp\"\nmv \"$out.tmp\" \"$out\"\n";
    ::unsetenv("WEFAX_TEST_OWN");
    ::setenv("WEFAX_TEST_USERS", "7", 1);
    shell::set_own_environment_default("WEFAX_TEST_OWN", "0");
    shell::set_own_environment_default("WEFAX_TEST_USERS", "0");
    EXPECT_STREQ(std::getenv("WEFAX_TEST_OWN"), "0") << "the program itself uses its value";
    EXPECT_STREQ(std::getenv("WEFAX_TEST_USERS"), "7") << "the user's value stays";
    ASSERT_TRUE(shell::XdgDesktop().open_folder("/tmp").has_value());
    const auto found = wait_for_records(1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], "unset 7");
}

TEST_F(FakeOpener, TenQuickOpensLeaveNoZombie) {
    shell::XdgDesktop desktop;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(desktop.open_url("https://example.invalid/manual?page=" + std::to_string(i)));
    }
    EXPECT_EQ(wait_for_records(10).size(), 10u);
    // Each child has ended once its record exists; its waiter thread must have reaped it.
    int remaining = child_process_count();
    for (int attempt = 0; attempt < 1000 && remaining > 0; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        remaining = child_process_count();
    }
    EXPECT_EQ(remaining, 0);
}

TEST_F(FakeOpener, NoOpenerOnPathIsReportedAtOnce) {
    shell::XdgDesktop desktop;
    for (const std::string& path : {std::string(), (root_ / "empty").string()}) {
        ::setenv("PATH", path.c_str(), 1);
        const auto folder = desktop.open_folder("/tmp");
        ASSERT_FALSE(folder.has_value()) << path;
        EXPECT_EQ(folder.error(), std::errc::no_such_file_or_directory);
        const auto url = desktop.open_url("https://example.invalid/");
        ASSERT_FALSE(url.has_value()) << path;
        EXPECT_EQ(url.error(), std::errc::no_such_file_or_directory);
    }
    EXPECT_EQ(child_process_count(), 0);
}

}  // namespace
