/*
 * Tests shell::utf8::replace_each_byte: valid sequences and an embedded NUL pass unchanged, and
 * each byte of an invalid sequence becomes one copy of r.
 */
#include "shell/utf8.hpp"

#include <gtest/gtest.h>

namespace shell::utf8 {
namespace {

TEST(Utf8, ReplacingEachByteKeepsGoodSequencesAndMarksEveryBadByte) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"Built-in Audio", "Built-in Audio"},
        {"Mikrofon \xC3\xBC \xE3\x83\x9E \xF0\x9F\x8E\xA4",
         "Mikrofon \xC3\xBC \xE3\x83\x9E \xF0\x9F\x8E\xA4"},
        {"Latin-1 \xFC!", "Latin-1 " + r + "!"},
        {"cut \xE3\x83", "cut " + r + r},
        {"overlong \xC0\xAF \xE0\x80\xAF", "overlong " + r + r + " " + r + r + r},
        {"surrogate \xED\xA0\x80", "surrogate " + r + r + r},
        {"beyond \xF4\x90\x80\x80", "beyond " + r + r + r + r},
        {std::string("nul\0in", 6), std::string("nul\0in", 6)},
    };
    for (const auto& c : cases) EXPECT_EQ(replace_each_byte(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace shell::utf8
