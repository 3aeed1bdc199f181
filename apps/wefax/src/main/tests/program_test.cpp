// The program itself as a subprocess, for what only a whole process shows: the single-instance
// lock, the exit status and what reaches standard error. No display is given, so every run that
// gets past start-up ends at the window with status 1, and --decode must do without one.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "main/command_line.hpp"
#include "main/startup.hpp"

namespace {

namespace fs = std::filesystem;

// What a run leaves behind: the exit code, or -1 when the child did not exit normally (for
// instance when a signal killed it), and everything it wrote to standard output and standard
// error.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Reads the whole file byte for byte; a file that cannot be opened gives an empty string, because
// the stream's buffer reports end of input at once.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Each test gets its own fresh temporary folder with home and run inside it. env is the child's
// entire environment, so the program sees no DISPLAY and no inherited variables, only those set
// here or added by a test.
struct ProgramFixture : testing::Test {
    ProgramFixture() {
        std::string pattern = (fs::temp_directory_path() / "wefax-program-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, which is why it is given the string's writable
        // buffer.
        dir = ::mkdtemp(pattern.data());
        fs::create_directories(dir / "home");
        fs::create_directories(dir / "run");
        env = {{"HOME", (dir / "home").string()},
               {"XDG_RUNTIME_DIR", (dir / "run").string()},
               {"PATH", "/usr/bin:/bin"}};
    }
    // Removes everything the program wrote under the folder, settings and logs included, so no
    // test sees another's files.
    ~ProgramFixture() override { fs::remove_all(dir); }

    // Forks, points the child's descriptors 1 and 2 at files in the test folder, and runs the
    // program with the given arguments. The parent then waits and reads both files back. Both are
    // truncated on open, so each Outcome holds only its own run.
    Outcome run(std::vector<std::string> args = {}) {
        const fs::path out = dir / "stdout";
        const fs::path err = dir / "stderr";
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::chdir(dir.c_str());
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(o, 1);
            ::dup2(e, 2);
            // Builds the KEY=VALUE strings first; envp points into them, so they must live until
            // execve, which they do in this scope.
            std::vector<std::string> strings;
            for (const auto& [k, v] : env) {
                strings.push_back(k + "=" + v);
            }
            std::vector<char*> envp;
            for (auto& s : strings) envp.push_back(s.data());
            envp.push_back(nullptr);
            // argv[0] is the program's path. args is taken by value, so a.data() gives the
            // writable pointers that execve's signature asks for.
            std::vector<char*> argv{const_cast<char*>(WEFAX_PROGRAM)};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execve(WEFAX_PROGRAM, argv.data(), envp.data());
            ::_exit(127);
        }
        // A failed execve shows up as status 127 through the child's _exit.
        int status = 0;
        ::waitpid(pid, &status, 0);
        return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
    }

    // The log folder that the program creates under the fake HOME; its absence shows that a run
    // stopped before writing anything.
    fs::path state_logs() const { return dir / "home/.local/state/velmaris/wefax/logs"; }

    fs::path dir;
    std::map<std::string, std::string> env;
};

// A lock held by something that never answers on the socket beside it: the later start does not
// leave silently, as if its recording had been taken.
TEST_F(ProgramFixture, ALaterStartThatFindsNoListenerSaysSo) {
    // Holding an exclusive flock on the lock file plays the part of a running copy. No socket is
    // created beside it, so the later start fails to connect and gets ENOENT.
    const int fd = ::open((dir / "run/velmaris-wefax.lock").c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const Outcome outcome = run({"chart.wav"});
    ::close(fd);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_THAT(outcome.err, testing::StartsWith("Another copy holds " +
                                                 (dir / "run/velmaris-wefax.lock").string() +
                                                 " but does not answer at " +
                                                 (dir / "run/velmaris-wefax.sock").string() +
                                                 ": No such file or directory."));
    EXPECT_FALSE(fs::exists(state_logs()));  // left before anything was created
}

TEST_F(ProgramFixture, MissingRuntimeDirectoryEndsSilently) {
    // A runtime directory that does not exist gives status 0 with nothing on standard error.
    env["XDG_RUNTIME_DIR"] = (dir / "no-such-dir").string();
    const Outcome outcome = run();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
}

TEST_F(ProgramFixture, RelativeRuntimeDirectoryAndEmptyTmpdirLockInTheWorkingDirectory) {
    // The child works inside the test folder, so the relative "run" together with an empty TMPDIR
    // puts the lock in the folder itself rather than in run/.
    env["XDG_RUNTIME_DIR"] = "run";
    env["TMPDIR"] = "";
    const Outcome outcome = run();
    EXPECT_EQ(outcome.status, 1);  // no display
    EXPECT_TRUE(fs::exists(dir / "velmaris-wefax.lock"));
    EXPECT_FALSE(fs::exists(dir / "run/velmaris-wefax.lock"));
}

TEST_F(ProgramFixture, SettingsPathThatIsAFolderEndsWithStatusOne) {
    const fs::path config = dir / "home/.config/velmaris/wefax/config.toml";
    // A folder sits where config.toml belongs.
    fs::create_directories(config);
    const Outcome outcome = run();
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "Error: The settings path " + config.string() + " is not a file.\n");
}

TEST_F(ProgramFixture, HelpAndVersionAnswerAtOnceEvenWhileAnotherCopyRuns) {
    const int fd = ::open((dir / "run/velmaris-wefax.lock").c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const Outcome version = run({"--version"});
    // --help still answers when it comes after a recording, and LANG picks the Japanese text.
    env["LANG"] = "ja_JP.UTF-8";
    const Outcome help = run({"chart.wav", "--help"});
    ::close(fd);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, app::version_text());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, app::usage_text(shell::build_localizer(shell::Language::Ja)));
    EXPECT_EQ(version.err + help.err, "");
    EXPECT_FALSE(fs::exists(state_logs()));
}

TEST_F(ProgramFixture, FirstLogLineThenTheWindowFailure) {
    // The extra positional argument does not stop start-up; the program reaches the window and
    // fails there for want of a display.
    const Outcome outcome = run({"recording.wav", "ignored"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.err, testing::HasSubstr(app::titled_version() + " starting on linux\n"));
    EXPECT_THAT(outcome.err,
                testing::HasSubstr("\nError: The window system could not be started: "));
    EXPECT_THAT(outcome.err, testing::EndsWith(".\n"));
    const std::string log = slurp(state_logs() / "velmaris-wefax.log");
    const std::string first = log.substr(0, log.find('\n'));
    EXPECT_THAT(first, testing::EndsWith(" " + app::titled_version() + " starting on linux"));
    // Settings and the Received folder already exist before the window fails.
    EXPECT_TRUE(fs::is_regular_file(dir / "home/.config/velmaris/wefax/config.toml"));
    EXPECT_TRUE(fs::is_directory(dir / "home/Pictures/Velmaris WEFAX/Received"));
}

TEST_F(ProgramFixture, LogThatCannotBeOpenedIsReportedAndSkipped) {
    // The log cannot be opened, so its first line never reaches standard error either.
    fs::create_directories(state_logs() / "velmaris-wefax.log");  // a folder where the file goes
    const Outcome outcome = run();
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.err, testing::StartsWith(
                                 "The log file " + (state_logs() / "velmaris-wefax.log").string() +
                                 " could not be opened: Is a directory. Going on without a "
                                 "log.\n"));
    EXPECT_THAT(outcome.err, testing::Not(testing::HasSubstr("starting on")));
}

#ifdef WEFAX_EXAMPLE
// Decoding takes no lock, so it runs beside a window, and reads the settings without creating
// or writing anything.
TEST_F(ProgramFixture, DecodingTheExampleSavesItsChartAndPrintsThePath) {
    // The lock is held as if a window were running; decoding must not care.
    const int fd = ::open((dir / "run/velmaris-wefax.lock").c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const fs::path charts = dir / "charts";
    const Outcome outcome = run({"--decode", WEFAX_EXAMPLE, "--output", charts.string()});
    ::close(fd);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    std::vector<fs::path> written;
    // Exactly one chart is expected, and standard output holds its path alone.
    for (const auto& entry : fs::directory_iterator(charts)) written.push_back(entry.path());
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(outcome.out, written.front().string() + "\n");
    EXPECT_TRUE(std::regex_match(written.front().filename().string(),
                                 std::regex(R"(\d{8}-\d{6}-IOC576-120LPM\.png)")))
        << written.front();
    EXPECT_FALSE(fs::exists(dir / "home/.config/velmaris/wefax/config.toml"));
    EXPECT_FALSE(fs::exists(state_logs()));
}
#endif

TEST_F(ProgramFixture, RecordingsThatGiveNoChartEndWithStatusOne) {
    // Streaming the literal stops at its first null byte, so the file holds just "RIFF" and one
    // more byte, which is not a WAVE header.
    std::ofstream(dir / "broken.wav", std::ios::binary) << "RIFF\x10\0\0\0WAVEfmt ";
    const fs::path charts = dir / "charts";
    // Both relative paths resolve inside the test folder, where the child works.
    const Outcome outcome = run({"--decode", "broken.wav", "missing.wav", "--output", "charts"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    // The files are decoded at once, so their lines come in the order they end.
    std::vector<std::string> lines;
    std::istringstream err(outcome.err);
    for (std::string line; std::getline(err, line);) lines.push_back(line);
    EXPECT_THAT(lines, ::testing::UnorderedElementsAre("broken.wav: not a RIFF/WAVE file",
                                                       "missing.wav: No such file or directory"));
    EXPECT_TRUE(outcome.err.ends_with('\n'));
    // The output folder is made only when a chart is to be saved.
    EXPECT_FALSE(fs::exists(charts)) << "nothing is written";
    EXPECT_FALSE(fs::exists(dir / "home/Pictures"));
}

TEST_F(ProgramFixture, CommandLineMistakesEndWithStatusTwo) {
    // --decode with no recording is a usage mistake: status 2, reported before any settings folder
    // is made.
    const Outcome outcome = run({"--decode"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, "velmaris-wefax: --decode needs at least one recording\n");
    EXPECT_FALSE(fs::exists(dir / "home/.config"));
}

}  // namespace
