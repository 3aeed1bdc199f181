#pragma once

// The status row: the coloured state label with the detected format and line count, the APT
// and signal meters and the status message.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "shared/snapshot_data.hpp"
#include "shell/i18n.hpp"

namespace app {

// What a status message reports, told apart by colour and by its mark for those who cannot tell
// the colours apart.
enum class StatusTone : std::uint8_t {
    Error,         // something failed or was refused
    Confirmation,  // something asked for was done: a chart saved
    Progress,      // something under way: a recording being read
};

// The single status line of the window.
struct StatusMessage {
    std::string text;
    StatusTone tone = StatusTone::Error;

    // Implicit: most of the program's messages report a failure, and a plain text is one.
    StatusMessage(std::string text, StatusTone tone = StatusTone::Error)  // NOLINT
        : text(std::move(text)), tone(tone) {}
    StatusMessage(const char* text, StatusTone tone = StatusTone::Error)  // NOLINT
        : text(text), tone(tone) {}
    bool operator==(std::string_view other) const { return text == other; }
};

std::ostream& operator<<(std::ostream& out, const StatusMessage& message);

// What the status row shows.
struct StatusView {
    const shell::Localizer& localizer;
    std::uint64_t state = 0;  // receiver state tag
    std::uint64_t lines = 0;
    std::optional<ChartFormat> format;  // as detected; none before an IOC is known
    std::array<float, 4> levels{};
    std::optional<std::string_view> message;
    StatusTone message_tone = StatusTone::Error;
    // Hz off tune, measured from the phasing signal; none before it was, or with no chart shown.
    std::optional<double> tuning_offset = std::nullopt;
};

struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

struct StateStyle {
    std::string_view key;
    Rgb color;
};

// Indexed by the receiver-state tag: Idle, Starting, Phasing, Imaging, Complete, Stopped.
inline constexpr std::array<StateStyle, 6> STATE_COLORS{{
    {"state-idle", {160, 160, 160}},
    {"state-starting", {224, 192, 64}},
    {"state-phasing", {224, 192, 64}},
    {"state-imaging", {96, 208, 112}},
    {"state-complete", {112, 176, 240}},
    {"state-stopped", {224, 128, 112}},
}};
inline constexpr float METER_WIDTH = 72.0F;      // points
inline constexpr float METER_MIN_WIDTH = 24.0F;  // points; narrower, the meters are left out
// The status message's colour and the mark in front of its text, by tone.
struct ToneStyle {
    Rgb color;
    std::string_view mark;  // with the blank that follows it; empty for none
};
inline constexpr std::array<ToneStyle, 3> STATUS_TONE_STYLES{{
    {{240, 104, 88}, "⚠ "},   // Error: red
    {{112, 208, 120}, "✔ "},  // Confirmation: green
    {{200, 200, 200}, ""},    // Progress: the plain text colour
}};

const ToneStyle& tone_style(StatusTone tone);

// The message as shown: its tone's mark, then its text.
std::string shown_status_message(std::string_view text, StatusTone tone);

// A state tag outside the table is shown as Idle.
const StateStyle& state_style(std::uint64_t state);

// "LISTENING", "PHASING · IOC 576 / 120 LPM" or "RECEIVING · IOC 288 / 60 LPM · 345 lines".
std::string state_label_text(const shell::Localizer& localizer, std::uint64_t state,
                             std::uint64_t lines, std::optional<ChartFormat> format);

// "tuned +210 Hz": the offset in steps of 10 Hz (shown_tuning_offset), with its sign.
std::string tuning_label_text(const shell::Localizer& localizer, double offset);

// The strongest tone level (300, 675 and 450 Hz, levels[1..3]) limited to 0..1; NaN ignored.
float apt_meter_fraction(const std::array<float, 4>& levels);
// The signal level (levels[0]) limited to 0..1, and its text: per cent truncated, "53%".
float signal_meter_fraction(const std::array<float, 4>& levels);
std::string signal_meter_text(float fraction);

// What the status row holds besides the message, in pixels.
struct StatusRowItems {
    float state = 0.0F;   // the state label, always shown whole
    float tuning = 0.0F;  // the tuning offset beside it, always shown whole; 0 for none
    float signal_label = 0.0F;
    float apt_label = 0.0F;
    float spacing = 0.0F;  // between two neighbouring items
    float separator = 0.0F;
    float meter = 0.0F;  // desired width of each meter
    float min_meter = 0.0F;
};

struct StatusRowLayout {
    float message = 1.0F;  // width of the message area, at least 1
    float meter = 0.0F;    // width of each meter; 0 leaves the meters and their labels out
};

// Shares `available` pixels out: the state label and the tuning offset whole, the meters as wide as
// they may be and no narrower than `min_meter` (else left out), the message what is left.
StatusRowLayout layout_status_row(float available, const StatusRowItems& items);

// The status row; it offers nothing to choose.
void show_status_indicators(const StatusView& view, float zoom);
void show_status_message(const StatusView& view);

}  // namespace app
