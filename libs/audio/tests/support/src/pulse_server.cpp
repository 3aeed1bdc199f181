/*
 * Runs a pulseaudio daemon and its command-line tools as child processes through posix_spawnp,
 * each child writing its output to a log file in the server's temporary directory. start() creates
 * that directory, writes the startup script and client configuration, launches the daemon and
 * polls its socket until a connection succeeds; only then does it point PULSE_SERVER and
 * PULSE_CLIENTCONFIG at the daemon. The destructor stops the daemon, restores both variables and
 * deletes the directory. Children are stopped by terminate(), which signals and reaps them, and
 * short tool runs are waited on through a Playback, whose destructor stops a child still running.
 */
#include "audio/test_support/pulse_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

extern char** environ;

namespace audio::test_support {

namespace {

using namespace std::chrono_literals;

// Builds the child environment from the current one minus each variable an entry of extra_env
// sets, then appends extra_env. For example, with HOME=/x inherited and HOME=<dir>/home given, the
// key "HOME=" matches the extra entry, so only the new value is passed.
std::expected<pid_t, std::string> spawn(const std::vector<std::string>& args,
                                        const std::vector<std::string>& extra_env,
                                        const std::string& log_path) {
    std::vector<std::string> env_storage;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const auto key = entry.substr(0, entry.find('=') + 1);
        bool overridden = false;
        for (const auto& extra : extra_env) overridden = overridden || extra.starts_with(key);
        if (!overridden) env_storage.push_back(entry);
    }
    env_storage.insert(env_storage.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_storage = args;
    std::vector<char*> argv;
    for (auto& a : arg_storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input reads /dev/null; standard output is appended to log_path and standard error
    // is duplicated onto it, so one log holds both.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    // posix_spawnp searches PATH for argv[0] and reports failure as its return value rather than
    // in errno, hence strerror(rc).
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return std::unexpected(std::string("cannot start ") + args[0] + ": " + std::strerror(rc));
    return pid;
}

// Stops a child by its process id: SIGTERM, then SIGKILL after a grace period; reaps it.
void terminate(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // Polls up to 200 times at 10 ms, about two seconds, for the child to exit after SIGTERM.
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    // This blocking wait reaps the child after SIGKILL, so no zombie remains.
    waitpid(pid, nullptr, 0);
}

bool accepts_clients(const std::string& socket_path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr was zeroed and at most sun_path's size minus one bytes are copied, so the path stays
    // terminated.
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    // The connect succeeds only once the server listens on the socket path.
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void remember_env(const char* name, std::string& value, bool& had) {
    if (const char* v = std::getenv(name)) {
        value = v;
        had = true;
    }
}

void restore_env(const char* name, const std::string& value, bool had) {
    if (had) {
        setenv(name, value.c_str(), 1);
    } else {
        unsetenv(name);
    }
}

}  // namespace

bool Playback::wait(std::chrono::milliseconds timeout) {
    // A Playback that was already reaped, moved from or stopped has pid -1 and reports false.
    if (pid_ <= 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child is reaped, so the pid is dropped and the destructor's stop() signals
            // nothing; on a timeout the pid is kept, and the destructor stops the player.
            pid_ = -1;
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

void Playback::stop() {
    terminate(pid_);
    pid_ = -1;
}

std::expected<std::unique_ptr<PulseServer>, std::string> PulseServer::start() {
    std::string dir_template =
        (std::filesystem::temp_directory_path() / "wefax-pulse-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so dir_template becomes the new directory's
    // path.
    if (mkdtemp(dir_template.data()) == nullptr) {
        return std::unexpected(std::string("mkdtemp: ") + std::strerror(errno));
    }
    // Uses new rather than make_unique because the constructor is private.
    std::unique_ptr<PulseServer> server(new PulseServer());
    server->directory_ = dir_template;
    const std::string& dir = server->directory_;
    for (const char* sub : {"runtime", "state", "config", "home"}) {
        std::filesystem::create_directories(dir + "/" + sub);
    }
    const std::string socket_path = dir + "/native";
    server->address_ = "unix:" + socket_path;
    {
        // The socket comes last, so a server that accepts clients has its sink and defaults.
        std::ofstream script(dir + "/server.pa");
        script << "load-module module-null-sink sink_name=" << kSinkName << " rate=" << kSinkRate
               << "\n"
               << "set-default-sink " << kSinkName << "\n"
               << "set-default-source " << kMonitorName << "\n"
               << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket_path
               << "\n";
        std::ofstream client(dir + "/client.conf");
        // The same file is given to the daemon and later to this process's clients, so no client
        // starts a server of its own.
        client << "autospawn = no\n";
    }
    // On failure the unique_ptr destroys the server, which stops any process launch started and
    // removes the directory.
    if (auto launched = server->launch(); !launched) return std::unexpected(launched.error());

    // The previous values are recorded only after the daemon came up; the destructor puts them
    // back or unsets the variables.
    remember_env("PULSE_SERVER", server->previous_server_, server->had_previous_server_);
    remember_env("PULSE_CLIENTCONFIG", server->previous_client_config_,
                 server->had_previous_client_config_);
    setenv("PULSE_SERVER", server->address_.c_str(), 1);
    setenv("PULSE_CLIENTCONFIG", (dir + "/client.conf").c_str(), 1);
    return server;
}

std::expected<void, std::string> PulseServer::launch() {
    const std::string& dir = directory_;
    // The socket path is derived again from directory_, so restart() reuses the socket and script
    // that start() wrote.
    const std::string socket_path = dir + "/native";
    // Root is fine in user mode once HOME, runtime, state and configuration are all our own.
    auto pid =
        spawn({"pulseaudio", "--daemonize=no", "--system=false", "--exit-idle-time=-1", "-n", "-F",
               dir + "/server.pa", "--use-pid-file=false", "--realtime=false",
               "--high-priority=false", "--disable-shm=yes", "--log-target=stderr"},
              {"HOME=" + dir + "/home", "XDG_RUNTIME_DIR=" + dir + "/runtime",
               "PULSE_RUNTIME_PATH=" + dir + "/runtime", "PULSE_STATE_PATH=" + dir + "/state",
               "XDG_CONFIG_HOME=" + dir + "/config", "PULSE_CLIENTCONFIG=" + dir + "/client.conf"},
              dir + "/server.log");
    if (!pid) return std::unexpected(pid.error());
    pid_ = *pid;

    // Polls every 20 ms for up to 15 seconds; a daemon that exits early, e.g. on a bad script
    // line, ends the wait at once with its log as the error text.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!accepts_clients(socket_path)) {
        if (!running() || std::chrono::steady_clock::now() > deadline) {
            return std::unexpected("the PulseAudio server did not come up:\n" +
                                   read_file(dir + "/server.log"));
        }
        std::this_thread::sleep_for(20ms);
    }
    return {};
}

std::expected<void, std::string> PulseServer::restart() {
    // stop() reaps the old process before launch(); the directory, script and socket path are
    // unchanged, so the null sink is created again.
    stop();
    return launch();
}

std::expected<std::size_t, std::string> PulseServer::record_streams() const {
    const std::string listing = directory_ + "/source-outputs.txt";
    // spawn opens the listing with O_APPEND, which would add to an old listing, so the old file is
    // removed first.
    std::filesystem::remove(listing);
    auto pid =
        spawn({"pactl", "--server=" + address_, "list", "short", "source-outputs"}, {}, listing);
    if (!pid) return std::unexpected(pid.error());
    Playback command(*pid);
    // A false wait means pactl exited nonzero, died by a signal or ran past ten seconds; the
    // listing then holds its output for the error text.
    if (!command.wait(10s)) return std::unexpected("pactl list failed:\n" + read_file(listing));
    std::size_t lines = 0;
    // The short listing puts one record stream per line, so the count of newlines is the count of
    // streams, and empty output gives 0.
    for (const char c : read_file(listing)) lines += c == '\n' ? 1 : 0;
    return lines;
}

PulseServer::~PulseServer() {
    stop();
    if (!address_.empty()) {
        restore_env("PULSE_SERVER", previous_server_, had_previous_server_);
        restore_env("PULSE_CLIENTCONFIG", previous_client_config_, had_previous_client_config_);
    }
    std::error_code ignored;
    // The error_code overload keeps remove_all from throwing out of the destructor.
    if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
}

bool PulseServer::running() const {
    if (pid_ <= 0) return false;
    // A child that ended is still a zombie until reaped; waitid with WNOWAIT tells without reaping.
    siginfo_t info{};
    // With WNOHANG the call returns at once and si_pid stays 0 while the child runs; an ended
    // child fills si_pid, and an error, as for a pid already reaped, counts as not running.
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return false;
    return info.si_pid == 0;
}

void PulseServer::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // The child is reaped at once and pid_ cleared, so the destructor's stop() does nothing more.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void PulseServer::stop() {
    terminate(pid_);
    pid_ = -1;
}

std::expected<Playback, std::string> PulseServer::play(std::span<const float> samples,
                                                       std::uint32_t rate) const {
    static int counter = 0;
    // The static counter gives each call its own file, e.g. the second play() writes play-2.raw;
    // the files stay until the directory is removed.
    const std::string path = directory_ + "/play-" + std::to_string(++counter) + ".raw";
    {
        std::ofstream out(path, std::ios::binary);
        // The floats are written as their in-memory bytes, the raw stream that pacat is told to
        // read as one channel of float32le at rate.
        out.write(reinterpret_cast<const char*>(samples.data()),
                  static_cast<std::streamsize>(samples.size_bytes()));
        if (!out) return std::unexpected("cannot write " + path);
    }
    auto pid = spawn(
        {"pacat", "--playback", "--raw", "--format=float32le", "--rate=" + std::to_string(rate),
         "--channels=1", std::string("--device=") + kSinkName, "--server=" + address_, path},
        {}, directory_ + "/player.log");
    if (!pid) return std::unexpected(pid.error());
    // Returns as soon as the player starts; the caller waits on or stops the Playback.
    return Playback(*pid);
}

std::expected<void, std::string> PulseServer::remove_sink() const {
    // Unloading module-null-sink removes the sink that server.pa loaded, and with it the monitor
    // source.
    auto pid = spawn({"pactl", "--server=" + address_, "unload-module", "module-null-sink"}, {},
                     directory_ + "/pactl.log");
    if (!pid) return std::unexpected(pid.error());
    Playback command(*pid);
    if (!command.wait(10s))
        return std::unexpected("pactl unload-module failed:\n" +
                               read_file(directory_ + "/pactl.log"));
    return {};
}

std::expected<Playback, std::string> PulseServer::play_wav(const std::string& path) const {
    // paplay reads the WAV file's own format; like play(), this returns without waiting for the
    // player to finish.
    auto pid = spawn({"paplay", std::string("--device=") + kSinkName, "--server=" + address_, path},
                     {}, directory_ + "/player.log");
    if (!pid) return std::unexpected(pid.error());
    return Playback(*pid);
}

}  // namespace audio::test_support
