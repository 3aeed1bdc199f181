#pragma once
// A private PulseAudio server for end-to-end tests: user mode, its own directory for runtime
// files, state and configuration, one null sink whose monitor is the default source, and
// nothing autospawned. While it lives, this process's PULSE_SERVER points at it, so that the
// PulseAudio backend and ALSA's "pulse" plugin both talk to it.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <utility>

namespace audio::test_support {

// A player process feeding the server's sink; stopped by its process id when released.
class Playback {
  public:
    explicit Playback(pid_t pid) : pid_(pid) {}
    Playback(Playback&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    Playback& operator=(Playback&&) = delete;
    ~Playback() { stop(); }

    pid_t pid() const { return pid_; }
    // Waits up to `timeout` for the player to end on its own; true when it ended with status 0.
    bool wait(std::chrono::milliseconds timeout);
    void stop();

  private:
    pid_t pid_;
};

class PulseServer {
  public:
    static constexpr const char* kSinkName = "wefax_null";
    static constexpr const char* kMonitorName = "wefax_null.monitor";
    static constexpr std::uint32_t kSinkRate = 48000;

    // Starts the server and waits until it accepts clients; the text says why it could not.
    static std::expected<std::unique_ptr<PulseServer>, std::string> start();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& directory() const { return directory_; }
    // "unix:" and the server's socket path.
    const std::string& address() const { return address_; }
    bool running() const;
    // Kills the server outright (SIGKILL) and reaps it, as a crash would.
    void kill();
    // Stops the server if it still runs and starts a new one on the same socket, as a restart of
    // the user's sound server does; clients must connect again.
    std::expected<void, std::string> restart();
    // The record streams the server serves now, as its command-line client counts them.
    std::expected<std::size_t, std::string> record_streams() const;

    // Unloads the null sink, so that its monitor source vanishes as an unplugged device would.
    std::expected<void, std::string> remove_sink() const;

    // Plays mono float samples at `rate` into the null sink.
    std::expected<Playback, std::string> play(std::span<const float> samples,
                                              std::uint32_t rate) const;
    // Plays a WAV file into the null sink.
    std::expected<Playback, std::string> play_wav(const std::string& path) const;

  private:
    PulseServer() = default;
    // Starts the server process on this directory and waits until it accepts clients.
    std::expected<void, std::string> launch();
    void stop();

    pid_t pid_ = -1;
    std::string directory_;
    std::string address_;
    std::string previous_server_;
    bool had_previous_server_ = false;
    std::string previous_client_config_;
    bool had_previous_client_config_ = false;
};

}  // namespace audio::test_support
