// Every seed and every input a fuzzer once found through the same harnesses as the fuzz
// targets, on every build: a broken promise aborts the test and names the input above it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.hpp"
#include "scratch.hpp"

namespace fuzz {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs(const std::string& target) {
    std::vector<fs::path> paths;
    for (const char* kind : {"corpus", "regressions"}) {
        const fs::path folder = fs::path(WEFAX_FUZZ_DIR) / kind / target;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.is_regular_file() && entry.path().filename() != ".gitkeep") {
                paths.push_back(entry.path());
            }
        }
    }
    std::ranges::sort(paths);
    return paths;
}

void run_all(const std::string& target, int (*harness)(const std::uint8_t*, std::size_t)) {
    const std::vector<fs::path> paths = inputs(target);
    ASSERT_FALSE(paths.empty());
    for (const fs::path& path : paths) {
        std::fprintf(stderr, "input %s\n", path.c_str());
        const std::string bytes = read_bytes(path);
        harness(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
}

TEST(FuzzInputs, WavSeedsAndFindingsKeepTheReadersPromises) { run_all("wav", wav_input); }

TEST(FuzzInputs, PngSeedsAndFindingsKeepTheReadersPromises) { run_all("png", png_input); }

TEST(FuzzInputs, SettingsSeedsAndFindingsKeepTheEditorsPromises) {
    run_all("settings", settings_input);
}

}  // namespace
}  // namespace fuzz
