#pragma once

// The status row: the coloured state label with the detected format and line count, the APT
// and signal meters and the status message.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shared/snapshot_data.hpp"
#include "shell/i18n.hpp"

namespace app {

// What the status row shows.
struct StatusView {
    const shell::Localizer& localizer;
    std::uint64_t state = 0;  // receiver state tag
    std::uint64_t lines = 0;
    std::optional<ChartFormat> format;  // as detected; none before an IOC is known
    std::array<float, 4> levels{};
    std::optional<std::string_view> message;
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
inline constexpr Rgb STATUS_MESSAGE_COLOR{224, 160, 48};

// A state tag outside the table is shown as Idle.
const StateStyle& state_style(std::uint64_t state);

// "LISTENING", "PHASING · IOC 576 / 120 LPM" or "RECEIVING · IOC 288 / 60 LPM · 345 lines".
std::string state_label_text(const shell::Localizer& localizer, std::uint64_t state,
                             std::uint64_t lines, std::optional<ChartFormat> format);

// The strongest tone level (300, 675 and 450 Hz, levels[1..3]) limited to 0..1; NaN ignored.
float apt_meter_fraction(const std::array<float, 4>& levels);
// The signal level (levels[0]) limited to 0..1, and its text: per cent truncated, "53%".
float signal_meter_fraction(const std::array<float, 4>& levels);
std::string signal_meter_text(float fraction);

// What the status row holds besides the message, in pixels.
struct StatusRowItems {
    float state = 0.0F;  // the state label, always shown whole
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

// Shares `available` pixels out: the state label whole, the meters as wide as they may be and
// no narrower than `min_meter` (else left out), the message what is left.
StatusRowLayout layout_status_row(float available, const StatusRowItems& items);

// The status row; it offers nothing to choose.
void show_status_indicators(const StatusView& view, float zoom);
void show_status_message(const StatusView& view);

}  // namespace app
