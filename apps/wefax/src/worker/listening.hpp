#pragma once
// Live capture kept going with nobody at the window: after a capture fault, while the wanted
// device cannot be opened or no sound server answers, and once a recording has been decoded.
// `keep_listening` is one step on a clock the caller passes in, so that the window's frames and
// a windowless loop drive it alike, and tests walk through the back-off without waiting.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/host.hpp"
#include "audio/input_device.hpp"
#include "shell/i18n.hpp"
#include "worker/snapshot.hpp"

namespace app {

struct AudioState;

using ListenClock = std::chrono::steady_clock;

// The wait after the first failed attempt; each further failure doubles it up to the longest.
inline constexpr std::chrono::seconds FIRST_RETRY_DELAY{1};
inline constexpr std::chrono::seconds LONGEST_RETRY_DELAY{30};

// Why live capture does not run.
struct CaptureTrouble {
    enum class Kind : std::uint8_t {
        DeviceLost,  // the running stream failed
        CannotOpen,  // the device, or the sound system behind it, refused to start capture
        NotFound,    // the wanted device is not among the listed ones
        NoDevice,    // nothing is listed at all
    };
    Kind kind = Kind::CannotOpen;
    std::string device;  // its label; empty when there is none to name
    std::string detail;  // the sound system's own words
    std::chrono::seconds retry_every{0};

    bool operator==(const CaptureTrouble&) const = default;
};

using HostOpener = std::function<std::expected<std::unique_ptr<audio::Host>, audio::HostError>()>;

// The unattended side of live capture, kept with the audio state.
struct CaptureRetry {
    // The device the operator chose or the settings named; none stands for the host's default.
    std::optional<std::string> wanted_label;
    // When the next attempt to start capture is due; none while capture runs or none is owed.
    std::optional<ListenClock::time_point> next_attempt;
    std::chrono::seconds delay = FIRST_RETRY_DELAY;  // before the attempt after a failure
    std::optional<CaptureTrouble> trouble;           // why capture does not run now
    std::string logged_reason;                       // the failure last written to the log
    // Set while the host is ALSA only because no sound server answered at start-up: a server
    // that answers later is taken over while no chart is being received.
    HostOpener server_opener;
    std::optional<ListenClock::time_point> next_server_probe;
    std::chrono::seconds server_probe_delay = FIRST_RETRY_DELAY;
    // A decoded recording's chart that could not be saved keeps the recording in place, so that
    // the chart stays until it is saved or cleared.
    bool held_by_unsaved_chart = false;
};

struct ListenStep {
    bool restarted = false;        // live capture started in this step
    bool after_recording = false;  // ... in place of a recording that had been decoded
};

// The host live capture starts on: the sound server's when one answers, else ALSA's, with the
// opener that asks for the server again now and then.
struct ListeningHost {
    std::unique_ptr<audio::Host> host;
    HostOpener server_opener;
};
ListeningHost open_listening_host();

// One step: takes a capture fault, makes an attempt that is due, resumes live capture once a
// recording has been fed, decoded and its chart handed over, and takes over a sound server that
// answers after start-up. Never waits; an attempt costs one device listing and one start.
ListenStep keep_listening(AudioState& state, ListenClock::time_point now);

// The operator chose `device`: it is wanted from now on, and capture restarts on it at once in
// place of whatever ran.
void choose_live_device(AudioState& state, const audio::InputDevice& device,
                        ListenClock::time_point now);

// The earliest time at which a step has something to do that no worker will wake it for.
std::optional<ListenClock::time_point> next_listen_step(const AudioState& state);

// The configured device when listed (label compared byte for byte), else the host's default
// device when listed, else the first listed; none for an empty list.
std::optional<audio::InputDevice> choose_input_device(
    audio::Host& host, const std::vector<audio::InputDevice>& devices,
    const std::optional<std::string>& configured);

// Writes "reception started" with the format to the log once per reception, when a snapshot
// taken from the session first shows it drawing its chart, or hands over a chart whose start no
// snapshot showed (a recording decodes faster than snapshots are taken).
void log_reception_start(AudioState& state, const SessionSnapshot& next);

// What happened and what the program does about it, in the localizer's language, e.g.
// "Capture device lost (Mic: Connection terminated); trying again every 5 s".
std::string describe_capture_trouble(const shell::Localizer& localizer,
                                     const CaptureTrouble& trouble);

}  // namespace app
