#pragma once

// What the tests of the real program share: child processes ended by their pid, one virtual X
// server per test executable, a temporary home for the program and the check of a saved chart.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "main/tests/png_reader.hpp"
#include "main/tests/x_client.hpp"
#include "testsig/testsig.hpp"

namespace app::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child process, ended by its pid and always reaped.
class Child {
  public:
    Child() = default;
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const fs::path& output = "/dev/null") {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> env_text;
        for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The exit status once the process ended within `timeout`, else none.
    std::optional<int> wait_for(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (pid_ > 0) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return status_;
            }
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
        return status_;
    }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        if (!wait_for(5s)) {
            ::kill(pid_, SIGKILL);
            wait_for(5s);
        }
    }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

template <typename Predicate>
bool wait_until(Predicate predicate, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The program's window once it is mapped, while the program runs; none after a minute or once
// the program has ended.
inline std::optional<unsigned long> wait_for_program_window(XClient& client, Child& program) {
    std::optional<unsigned long> window;
    wait_until(
        [&] {
            window = client.find_window("velmaris-wefax");
            return window || program.wait_for(std::chrono::milliseconds(0));
        },
        std::chrono::seconds(60));
    return window;
}

inline fs::path make_temp_dir(const char* stem) {
    std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// One virtual X server for the whole executable, on a display nobody else uses.
class XServer {
  public:
    XServer() {
        for (int display = 87; display < 140 && !ready_; ++display) {
            if (fs::exists(fmt_lock(display)) || fs::exists(socket(display))) continue;
            name_ = std::string(":").append(std::to_string(display));
            process_ = std::make_unique<Child>(
                std::vector<std::string>{"Xvfb", name_, "-screen", "0", "1280x800x24", "-noreset",
                                         "-nolisten", "tcp"},
                std::map<std::string, std::string>{{"PATH", std::getenv("PATH")}});
            if (!process_->started()) return;
            // Another server may win the display at the same moment, and a loaded machine may
            // take a while to end the loser: the display is ours once its lock file names our
            // server and the socket is there.
            const pid_t pid = process_->pid();
            ready_ = wait_until(
                         [&] {
                             return (lock_holder(display) == pid && fs::exists(socket(display))) ||
                                    process_->wait_for(std::chrono::milliseconds(0));
                         },
                         10s) &&
                     lock_holder(display) == pid;
            if (!ready_) process_.reset();
        }
    }
    bool ready() const { return ready_; }
    const std::string& display() const { return name_; }

  private:
    static fs::path fmt_lock(int display) { return "/tmp/.X" + std::to_string(display) + "-lock"; }
    static fs::path socket(int display) { return "/tmp/.X11-unix/X" + std::to_string(display); }
    // The process id the X server holding the display wrote into its lock file, or 0.
    static pid_t lock_holder(int display) {
        std::ifstream in(fmt_lock(display));
        long pid = 0;
        return in >> pid ? static_cast<pid_t>(pid) : 0;
    }

    std::string name_;
    std::unique_ptr<Child> process_;
    bool ready_ = false;
};

inline XServer& x_server() {
    static XServer server;
    return server;
}

// A temporary home with its runtime folder, and the program's environment in it.
class ProgramHome {
  public:
    ProgramHome() : home_(make_temp_dir("wefax-e2e-home")) {
        fs::create_directories(home_ / "run");
        fs::permissions(home_ / "run", fs::perms::owner_all);
    }
    ~ProgramHome() { fs::remove_all(home_); }

    const fs::path& home() const { return home_; }
    fs::path received() const { return home_ / "Pictures" / "Velmaris WEFAX" / "Received"; }
    fs::path config() const { return home_ / ".config" / "velmaris" / "wefax" / "config.toml"; }
    fs::path log() const {
        return home_ / ".local" / "state" / "velmaris" / "wefax" / "logs" / "velmaris-wefax.log";
    }
    fs::path output() const { return home_ / "program-output.txt"; }

    std::map<std::string, std::string> environment(
        const std::map<std::string, std::string>& extra = {}) const {
        auto env = environment_without_display(extra);
        env["DISPLAY"] = x_server().display();
        return env;
    }

    // The same with no X server at all, for the modes that run without a window.
    std::map<std::string, std::string> environment_without_display(
        const std::map<std::string, std::string>& extra = {}) const {
        std::map<std::string, std::string> env{
            {"HOME", home_.string()},
            {"PATH", std::getenv("PATH")},
            {"XDG_RUNTIME_DIR", (home_ / "run").string()},
            {"LIBGL_ALWAYS_SOFTWARE", "1"},
            // No sound server unless a test brings its own; the program then has no device.
            {"PULSE_SERVER", (home_ / "no-pulse-server").string()},
            {"ALSA_CONFIG_PATH", (home_ / "no-alsa.conf").string()},
        };
        for (const auto& [k, v] : extra) env[k] = v;
        return env;
    }

    std::vector<fs::path> charts() const {
        std::vector<fs::path> found;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(received(), error)) {
            if (entry.path().extension() == ".png") found.push_back(entry.path());
        }
        return found;
    }

  private:
    fs::path home_;
};

// The saved charts in the order they were written; two may share the second in their names.
inline std::vector<fs::path> charts_in_order(const ProgramHome& home) {
    auto charts = home.charts();
    std::sort(charts.begin(), charts.end(), [](const fs::path& a, const fs::path& b) {
        return fs::last_write_time(a) < fs::last_write_time(b);
    });
    return charts;
}

// The best match over small vertical offsets either way: the receiver may start drawing a few
// lines into the image (after it has seen the phasing end) and keep drawing into the stop tone.
// The environment that points the program at a private sound server at `address`.
inline std::map<std::string, std::string> sound_server(const std::string& address) {
    std::map<std::string, std::string> sound{{"PULSE_SERVER", address}};
    if (const char* config = std::getenv("PULSE_CLIENTCONFIG"))
        sound["PULSE_CLIENTCONFIG"] = config;
    return sound;
}

inline testsig::ChartMatch best_vertical_match(testsig::GreyView decoded,
                                               const testsig::GreyImage& truth) {
    testsig::ChartMatch best;
    for (std::size_t offset = 0; offset <= 16; ++offset) {
        auto m = testsig::compare_charts(decoded, truth, offset);
        if (m.correlation > best.correlation) best = m;
        if (offset == 0 || offset >= truth.height) continue;
        const testsig::GreyView later(
            std::span<const std::uint8_t>(truth.pixels).subspan(offset * truth.width), truth.width);
        m = testsig::compare_charts(decoded, later, 0);
        if (m.correlation > best.correlation) best = m;
    }
    return best;
}

inline void check_saved_chart(const fs::path& file, const testsig::Rendered& sent,
                              const char* suffix) {
    const std::regex pattern(std::string(R"(\d{8}-\d{6}-)") + suffix);
    EXPECT_TRUE(std::regex_match(file.filename().string(), pattern)) << file;
    const auto image = app::testing::read_png(file);
    ASSERT_TRUE(image.has_value()) << file;
    if (const char* keep = std::getenv("WEFAX_E2E_KEEP")) {
        fs::copy_file(file, fs::path(keep) / file.filename(), fs::copy_options::overwrite_existing);
    }
    EXPECT_TRUE(image->stored_as_grey8);
    EXPECT_EQ(image->width, sent.truth.width);
    EXPECT_GE(image->height, sent.truth.height * 2 / 3);
    EXPECT_LE(image->height, sent.truth.height + 20);
    const auto match =
        best_vertical_match(testsig::GreyView(image->pixels, image->width), sent.truth);
    EXPECT_GE(match.correlation, 0.9) << "shift " << match.shift << ", rows " << match.rows;
    EXPECT_GE(match.rows, sent.truth.height * 2 / 3);
}

}  // namespace app::e2e
