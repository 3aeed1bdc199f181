// Dropped URI lists the window library's own reader would run past the end of, dropped on the
// real program (also under AddressSanitizer, which sees such a read at once).

#include <gtest/gtest.h>

#include <string>

#include "main/tests/program_harness.hpp"
#include "main/tests/x_client.hpp"

namespace {

using namespace app::e2e;

TEST(ProgramXdnd, URIsWithoutAPathAreSkippedAndTheNextDropIsRead) {
    if (!x_server().ready()) GTEST_SKIP() << "Xvfb could not be started";
    auto client = XClient::open(x_server().display());
    ASSERT_NE(client, nullptr);
    ProgramHome home;
    // Not a recording: it is refused in the status line, which shows it was read as a path.
    const fs::path text = home.home() / "notes.txt";
    testsig::write_file(text, std::vector<std::uint8_t>{'h', 'i'});
    Child program({WEFAX_PROGRAM}, home.environment({{"ASAN_OPTIONS", "detect_leaks=0"}}),
                  home.output());
    ASSERT_TRUE(program.started());
    const std::optional<unsigned long> window = wait_for_program_window(*client, program);
    ASSERT_TRUE(window) << read_text(home.output());

    for (const std::string list : {"file://x", "file://x\r\n", "file:", "file://\r\n#x\r\n"}) {
        EXPECT_TRUE(client->drop_uri_list(*window, list, 30s)) << list;
        EXPECT_EQ(program.wait_for(0ms), std::nullopt) << list << ": " << read_text(home.output());
    }
    ASSERT_TRUE(client->drop_file(*window, text.string(), 30s));
    EXPECT_EQ(program.wait_for(0ms), std::nullopt) << read_text(home.output());
}

}  // namespace
