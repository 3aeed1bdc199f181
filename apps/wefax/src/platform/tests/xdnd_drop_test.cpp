#include "platform/xdnd_drop.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app {
namespace {

TEST(UriList, LocalPathsOfFileURIsOnly) {
    using Paths = std::vector<std::string>;
    const struct {
        const char* list;
        Paths paths;
    } cases[] = {
        {"file:///tmp/a.wav\r\n", {"/tmp/a.wav"}},
        {"file://host/tmp/a%20b.wav", {"/tmp/a b.wav"}},
        {"file:/tmp/x", {"/tmp/x"}},
        {"file:///%E9%B0%AF.wav", {"/\xE9\xB0\xAF.wav"}},
        {"file:///a%zzb%4", {"/a%zzb%4"}},  // not an escape: kept as it is
        {"# a comment\r\nfile:///a\nhttp://h/b\r\n\r\nfile:///c", {"/a", "/c"}},
        // No path: nothing to read, and nothing read beyond the text.
        {"file://x", {}},
        {"file://", {}},
        {"file:", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_uri_list(c.list), c.paths) << c.list;
}

}  // namespace
}  // namespace app
