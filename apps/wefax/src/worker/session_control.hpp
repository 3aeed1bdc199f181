#pragma once
// The operator's wishes on their way from the window to the receive session: the reception
// options, the phase and slant nudges and the Start, Stop and Clear requests. One block per
// session, shared by the window's ReceiveWorker and the session thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "options/reception_options.hpp"

namespace app {

// The options' 64-bit form, which the window compares before it pushes anything. Byte 0 (the
// least significant) bit 0: IOC 288; byte 1: line-rate index; bytes 2 to 7: the on/off options
// (0 or 1), each at the byte FLAG_OPTIONS gives it.
struct PackedSessionSettings {
    std::uint64_t value = 0;

    bool operator==(const PackedSessionSettings&) const = default;
};

PackedSessionSettings pack_session_settings(const ReceptionOptions& options);

struct SessionControl {
    // Set up as a new session starts from `settings`: no nudges, no requests.
    explicit SessionControl(PackedSessionSettings settings);
    virtual ~SessionControl() = default;

    // Stores the unpacked options with relaxed stores; the session copies them once per pass.
    void store_options(PackedSessionSettings settings);
    // The options as last stored, read with relaxed loads. Session thread. Virtual so that a
    // test can stand in for a window that writes between two reads.
    virtual ReceptionOptions load_options() const;

    // Pixels; added by the window, taken and zeroed by the session once per pass.
    std::mutex phase_nudge_mutex;
    std::int64_t phase_nudge = 0;
    // Parts per million, likewise.
    std::mutex slant_nudge_mutex;
    double slant_nudge_ppm = 0.0;

    std::atomic<std::uint32_t> ioc{576};
    std::atomic<std::uint32_t> lines_per_minute{120};
    // The on/off options, by their row in FLAG_OPTIONS.
    std::array<std::atomic<bool>, FLAG_OPTIONS.size()> flags{};
    std::atomic<bool>& flag(bool ReceptionOptions::*option) {
        return flags[flag_option_index(option)];
    }
    const std::atomic<bool>& flag(bool ReceptionOptions::*option) const {
        return flags[flag_option_index(option)];
    }

    // The window saves charts automatically. With automatic start also on, a reception that
    // ended by itself (stop tone or height limit) then waits for the window's word on its save:
    // a recording is held meanwhile, so that nothing of the next transmission is lost.
    std::atomic<bool> auto_save{false};

    // Set true by the window, exchanged with false by the session: each acted on once.
    std::atomic<bool> clear_requested{false};
    std::atomic<bool> start_requested{false};
    std::atomic<bool> stop_requested{false};
    // The chart of a reception that ended by itself was saved: listen for the next start tone
    // with a fresh receiver. Or it could not be saved: keep the ended chart as it is.
    std::atomic<bool> rearm_requested{false};
    std::atomic<bool> rearm_declined{false};
};

}  // namespace app
