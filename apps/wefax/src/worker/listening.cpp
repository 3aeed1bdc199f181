#include "worker/listening.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "audio/capture.hpp"
#include "shell/log.hpp"
#include "worker/lifecycle.hpp"

namespace app {
namespace {

using Kind = CaptureTrouble::Kind;

std::chrono::seconds grown(std::chrono::seconds delay) {
    return std::min(delay * 2, LONGEST_RETRY_DELAY);
}

// The host's words: the payload of a backend failure, the whole text of the library's own.
std::string reason_of(const audio::AudioError& error) {
    return error.kind == audio::AudioErrorKind::BackendFailure ? error.payload
                                                               : audio::format_audio_error(error);
}

std::string_view fault_kind_name(audio::StreamFaultKind kind) {
    switch (kind) {
        case audio::StreamFaultKind::Disconnected:
            return "disconnected";
        case audio::StreamFaultKind::Invalidated:
            return "invalidated";
        case audio::StreamFaultKind::Backend:
            break;
    }
    return "backend error";
}

// The log's line for a failure, without the interval: a longer wait for the same reason is no
// news.
std::string failure_line(const CaptureTrouble& trouble) {
    switch (trouble.kind) {
        case Kind::DeviceLost:
            return fmt::format("capture device {} lost: {}", trouble.device, trouble.detail);
        case Kind::CannotOpen:
            return fmt::format("capture could not start on {}: {}", trouble.device, trouble.detail);
        case Kind::NotFound:
            return fmt::format("capture device {} is not listed", trouble.device);
        case Kind::NoDevice:
            break;
    }
    return "no capture device is listed";
}

// The label of the device an attempt is about, before one has been picked.
std::string wanted_name(const AudioState& state) {
    if (state.retry.wanted_label) return *state.retry.wanted_label;
    if (state.chosen_device) return state.chosen_device->label;
    return {};
}

// The log hears of each new reason; the status line keeps saying that the device was lost
// until it is back, which says more than the reason of the latest attempt.
void note_failure(AudioState& state, CaptureTrouble trouble, ListenClock::time_point now) {
    CaptureRetry& retry = state.retry;
    const std::chrono::seconds waiting = retry.delay;
    retry.next_attempt = now + waiting;
    retry.delay = grown(waiting);
    std::string reason = failure_line(trouble);
    if (reason != retry.logged_reason) {
        shell::log_line(fmt::format("{}; trying again every {} s", reason, waiting.count()));
        retry.logged_reason = std::move(reason);
    }
    const bool still_lost = retry.trouble && retry.trouble->kind == Kind::DeviceLost &&
                            (trouble.device.empty() || trouble.device == retry.trouble->device);
    if (!still_lost) retry.trouble = std::move(trouble);
    retry.trouble->retry_every = waiting;
}

void note_success(AudioState& state, const audio::InputDevice& device, bool after_recording) {
    CaptureRetry& retry = state.retry;
    if (after_recording) {
        shell::log_line(
            fmt::format("live capture resumed on {} after the recording", device.label));
    } else if (retry.trouble) {
        shell::log_line(fmt::format("capture running again on {}", device.label));
    }
    retry.trouble.reset();
    retry.logged_reason.clear();
    retry.next_attempt.reset();
    retry.delay = FIRST_RETRY_DELAY;
}

std::optional<audio::InputDevice> pick_device(AudioState& state) {
    if (state.retry.wanted_label) {
        const auto found =
            std::ranges::find(state.devices, *state.retry.wanted_label, &audio::InputDevice::label);
        if (found == state.devices.end()) return std::nullopt;
        return *found;
    }
    return choose_input_device(*state.host, state.devices, std::nullopt);
}

// Lists the devices and starts capture on the wanted one; a failure schedules the next try.
bool attempt(AudioState& state, ListenClock::time_point now, bool after_recording) {
    if (!state.host) {
        note_failure(state, {Kind::NoDevice, {}, {}, {}}, now);
        return false;
    }
    auto listed = audio::list_input_devices(*state.host);
    if (!listed) {
        // The listing failed: the sound server is away, or the host cannot see its devices.
        note_failure(state, {Kind::CannotOpen, wanted_name(state), reason_of(listed.error()), {}},
                     now);
        return false;
    }
    state.devices = std::move(*listed);
    const std::optional<audio::InputDevice> device = pick_device(state);
    if (!device) {
        const bool named = state.retry.wanted_label.has_value();
        if (named) state.chosen_device.reset();
        note_failure(state, {named ? Kind::NotFound : Kind::NoDevice, wanted_name(state), {}, {}},
                     now);
        return false;
    }
    // What ran before (a decoded recording) gives way only to a device that is there.
    if (state.capture_stream || state.receive_worker || state.file_worker) stop_all_workers(state);
    if (!start_live_capture(state, *device)) {
        std::string reason;
        if (state.worker_error) {
            const auto* audio_error = std::get_if<WorkerError::Audio>(&state.worker_error->value);
            reason = audio_error ? reason_of(audio_error->error)
                                 : format_worker_error(*state.worker_error);
        }
        state.chosen_device = *device;
        note_failure(state, {Kind::CannotOpen, device->label, std::move(reason), {}}, now);
        return false;
    }
    ++state.reception_generation;
    state.chosen_device = *device;
    note_success(state, *device, after_recording);
    return true;
}

// A fault stops the session and the stream; an attempt is owed at once, as the device may well
// be listed again already.
void take_fault(AudioState& state, ListenClock::time_point now) {
    if (!state.capture_stream) return;
    std::optional<audio::StreamFault> fault = state.capture_stream->take_fault();
    if (!fault) return;
    stop_receive_worker(state.receive_worker);
    audio::stop_capture(state.capture_stream);
    state.capture_stream.reset();
    state.status = idle_snapshot();
    state.reception_logged = false;
    ++state.reception_generation;
    shell::log_line(fmt::format("capture fault on {} ({}): {}", fault->device,
                                fault_kind_name(fault->kind), fault->detail));
    CaptureRetry& retry = state.retry;
    retry.trouble = CaptureTrouble{Kind::DeviceLost, fault->device, fault->detail, {}};
    retry.logged_reason = failure_line(*retry.trouble);
    retry.next_attempt = now;
    retry.delay = FIRST_RETRY_DELAY;
}

// A recording that has been fed to its end, whose stop request the session has acted on and
// whose chart (if any) the window has taken.
bool recording_done(const AudioState& state) {
    if (!state.file_worker || !state.file_worker->is_finished() || !state.wav_stop_sent)
        return false;
    if (state.receive_worker && !state.receive_worker->thread) return true;  // no session ran
    return is_ended_state(state.status.state) && !state.status.completed;
}

// While on ALSA for want of a sound server, asks again now and then whether one answers, and
// moves capture to it while nothing is being received.
void look_for_server(AudioState& state, ListenClock::time_point now) {
    CaptureRetry& retry = state.retry;
    if (!retry.server_opener || is_receiving_state(state.status.state)) return;
    if (state.file_worker && !recording_done(state)) return;
    if (retry.next_server_probe && now < *retry.next_server_probe) return;
    auto opened = retry.server_opener();
    if (!opened) {
        retry.next_server_probe = now + retry.server_probe_delay;
        retry.server_probe_delay = grown(retry.server_probe_delay);
        return;
    }
    shell::log_line("a sound server answers now; capture moves to it");
    const bool was_recording = state.file_worker.has_value();
    stop_all_workers(state);
    if (!was_recording) ++state.reception_generation;
    state.host = std::move(*opened);
    retry.server_opener = nullptr;
    retry.next_server_probe.reset();
    retry.next_attempt = now;
    retry.delay = FIRST_RETRY_DELAY;
}

}  // namespace

ListeningHost open_listening_host() {
    if (auto pulse = audio::open_pulse_host()) return {std::move(*pulse), nullptr};
    if (auto alsa = audio::open_alsa_host()) {
        return {std::move(*alsa), [] { return audio::open_pulse_host(); }};
    }
    return {};
}

ListenStep keep_listening(AudioState& state, ListenClock::time_point now) {
    take_fault(state, now);
    look_for_server(state, now);
    if (state.capture_stream) return {};
    CaptureRetry& retry = state.retry;
    const bool after_recording = recording_done(state);
    if (state.file_worker && (!after_recording || retry.held_by_unsaved_chart)) return {};
    if (retry.next_attempt && now < *retry.next_attempt) return {};
    const bool started = attempt(state, now, after_recording);
    return {.restarted = started, .after_recording = started && after_recording};
}

void choose_live_device(AudioState& state, const audio::InputDevice& device,
                        ListenClock::time_point now) {
    stop_all_workers(state);
    CaptureRetry& retry = state.retry;
    retry.wanted_label = device.label;
    retry.held_by_unsaved_chart = false;
    retry.trouble.reset();
    retry.logged_reason.clear();
    retry.delay = FIRST_RETRY_DELAY;
    state.chosen_device = device;
    // The strip follows the new device whether or not capture starts on it.
    if (!attempt(state, now, false)) ++state.reception_generation;
}

std::optional<ListenClock::time_point> next_listen_step(const AudioState& state) {
    const CaptureRetry& retry = state.retry;
    std::optional<ListenClock::time_point> next;
    if (!state.capture_stream && !state.file_worker) next = retry.next_attempt;
    if (retry.server_opener && retry.next_server_probe &&
        (!next || *retry.next_server_probe < *next)) {
        next = retry.next_server_probe;
    }
    return next;
}

std::optional<audio::InputDevice> choose_input_device(
    audio::Host& host, const std::vector<audio::InputDevice>& devices,
    const std::optional<std::string>& configured) {
    if (configured && !devices.empty()) {
        for (const audio::InputDevice& device : devices) {
            if (device.label == *configured) {
                return device;
            }
        }
    }
    if (const auto fallback = host.default_input_device()) {
        if (const auto id = fallback->id()) {
            const std::uint8_t flag = audio::device_flag(id->kind);
            if (const auto listed = audio::list_input_devices(host)) {
                for (const audio::InputDevice& entry : *listed) {
                    if (entry.id == id->name && entry.flag == flag) {
                        for (const audio::InputDevice& device : devices) {
                            if (device == entry) {
                                return device;
                            }
                        }
                        break;
                    }
                }
            }
        }
    }
    if (!devices.empty()) {
        return devices.front();
    }
    return std::nullopt;
}

void log_reception_start(AudioState& state, const SessionSnapshot& next) {
    const auto note = [](std::uint8_t ioc, std::uint8_t lpm_index) {
        const auto rate = wefax::line_rate_from_index(lpm_index).value_or(wefax::LineRate::Lpm120);
        shell::log_line(fmt::format("reception started: IOC {} / {} LPM", ioc == 1 ? 288 : 576,
                                    wefax::lines_per_minute(rate)));
    };
    // A chart handed over belongs to the reception before the state shown with it.
    if (next.completed) {
        if (!state.reception_logged) note(next.completed->ioc, next.completed->lpm_index);
        state.reception_logged = false;
    }
    if (next.state == STATE_TAG<wefax::Imaging>) {
        if (!state.reception_logged) note(next.ioc, next.lpm_index);
        state.reception_logged = true;
    } else if (!next.completed && !is_receiving_state(next.state)) {
        state.reception_logged = false;
    }
}

std::string describe_capture_trouble(const shell::Localizer& localizer,
                                     const CaptureTrouble& trouble) {
    const std::string_view key = trouble.kind == Kind::DeviceLost   ? "capture-lost"
                                 : trouble.kind == Kind::CannotOpen ? "capture-cannot-open"
                                 : trouble.kind == Kind::NotFound   ? "capture-not-found"
                                                                    : "capture-none";
    return shell::translate_args(localizer, key,
                                 {{"device", trouble.device},
                                  {"detail", trouble.detail},
                                  {"seconds", trouble.retry_every.count()}});
}

}  // namespace app
