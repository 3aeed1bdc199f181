/*
 * Provides a gtest fixture that writes a shell script named xdg-open into a fresh temporary bin
 * directory and makes that directory the whole PATH, so that tests can collect what each run of
 * the script wrote. Each run writes its record to a .tmp file and then renames it, and
 * wait_for_records skips .tmp names, so only complete records are read. child_process_count scans
 * /proc for processes whose parent is this one. TearDown puts PATH back and removes the directory.
 */
#pragma once
// A stand-in "xdg-open" for the opener's tests, and a count of this process's children.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace shell_test {

namespace fs = std::filesystem;

// Serves both the /proc stat files and the script's records.
inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Processes whose parent is this test, zombies included.
inline int child_process_count() {
    int count = 0;
    const std::string self = std::to_string(::getpid());
    // Entries of /proc that are not process directories have no stat file, so their text holds no
    // ')' and they are skipped below.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string stat = read_file(entry.path() / "stat");
        // The command name in parentheses may itself hold spaces or ')', so the fixed fields,
        // state and then parent pid, begin after the last ')'.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        std::string ppid;
        fields >> state >> ppid;
        // A zombie keeps its stat entry until it is reaped, so an unreaped child still counts.
        count += ppid == self ? 1 : 0;
    }
    return count;
}

// A stand-in "xdg-open" first on PATH that records, per run, its arguments (NUL separated) and
// where its standard streams lead.
class FakeOpener : public ::testing::Test {
  protected:
    void SetUp() override {
        // The directory is named after this process, and remove_all clears anything left from an
        // earlier run with the same pid.
        root_ = fs::temp_directory_path() / ("shell_desktop_test_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "bin");
        fs::create_directories(records());
        const fs::path script = root_ / "bin" / "xdg-open";
        // The script writes the argument count, each argument and the targets of descriptors 0 to
        // 2, each followed by a NUL, into a file named after its own pid. It sets its own PATH so
        // that readlink and mv are found although PATH names only the fake bin directory.
        std::ofstream(script) << "#!/bin/sh\nPATH=/usr/bin:/bin\n"
                                 "out=\"$FAKE_OPENER_RECORDS/$$\"\n"
                                 "streams=\"$(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) "
                                 "$(readlink /proc/$$/fd/2)\"\n"
                                 "printf '%s\\0' \"$#\" \"$@\" \"$streams\" > \"$out.tmp\"\n"
                                 "mv \"$out.tmp\" \"$out\"\n";
        // owner_all makes the script executable.
        fs::permissions(script, fs::perms::owner_all);
        // If PATH was unset, saved_path_ stays empty and TearDown sets PATH to an empty value.
        if (const char* path = std::getenv("PATH")) {
            saved_path_ = path;
        }
        ::setenv("PATH", (root_ / "bin").c_str(), 1);
        ::setenv("FAKE_OPENER_RECORDS", records().c_str(), 1);
    }

    void TearDown() override {
        ::setenv("PATH", saved_path_.c_str(), 1);
        fs::remove_all(root_);
    }

    fs::path records() const { return root_ / "records"; }

    // The finished records, waiting up to ten seconds for `count` of them.
    std::vector<std::string> wait_for_records(std::size_t count) const {
        std::vector<std::string> found;
        // 1000 attempts of 10 ms give the ten seconds; on timeout the records found so far are
        // returned, possibly fewer than asked.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            found.clear();
            for (const auto& entry : fs::directory_iterator(records())) {
                if (entry.path().extension() != ".tmp") {
                    found.push_back(read_file(entry.path()));
                }
            }
            // More records than asked for can be returned.
            if (found.size() >= count) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return found;
    }

    fs::path root_;
    std::string saved_path_;
};

}  // namespace shell_test
