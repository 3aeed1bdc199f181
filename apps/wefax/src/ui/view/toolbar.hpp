#pragma once

// The toolbar along the bottom edge: chart format, reception options, Start / Stop / Clear, the
// phase and line-rate nudges with the ppm readout, Save; below them the status row.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "options/reception_options.hpp"
#include "shell/i18n.hpp"
#include "ui/view/status_indicators.hpp"

namespace app {

class Frame;

// What the toolbar shows, its status row included.
struct ToolbarView {
    const shell::Localizer& localizer;
    ReceptionOptions options;
    bool receiving = false;             // Stop is offered
    bool has_lines = false;             // Save is offered
    std::optional<double> sample_rate;  // Hz, of the capture or the recording in use
    std::optional<double> line_period;  // samples per line
    StatusView status;
};

namespace toolbar_action {
// The options as the operator left them: format, automatic start and stop, slant, inversion.
struct SetOptions {
    ReceptionOptions options;
    bool operator==(const SetOptions&) const = default;
};
struct Start {
    bool operator==(const Start&) const = default;
};
struct Stop {
    bool operator==(const Stop&) const = default;
};
struct Clear {
    bool operator==(const Clear&) const = default;
};
struct NudgePhase {
    std::int64_t pixels = 0;
    bool operator==(const NudgePhase&) const = default;
};
struct NudgeSlant {
    double ppm = 0.0;
    bool operator==(const NudgeSlant&) const = default;
};
struct Save {
    bool operator==(const Save&) const = default;
};
}  // namespace toolbar_action

using ToolbarAction =
    std::variant<toolbar_action::SetOptions, toolbar_action::Start, toolbar_action::Stop,
                 toolbar_action::Clear, toolbar_action::NudgePhase, toolbar_action::NudgeSlant,
                 toolbar_action::Save>;

inline constexpr float TOOLBAR_SPACING = 2.0F;  // points above, between and below the rows
inline constexpr float IOC_COMBO_WIDTH = 84.0F;
inline constexpr float LPM_COMBO_WIDTH = 92.0F;
inline constexpr float SLANT_READOUT_WIDTH = 68.0F;

// "{:+.0} ppm" of the measured line period against the nominal one ("+0 ppm" for anything that
// rounds to zero), or "— ppm" without a sample rate, a detected format or a line period.
std::string slant_readout(std::optional<double> sample_rate, std::optional<ChartFormat> format,
                          std::optional<double> line_period);

// The toolbar's body: the actions chosen in this frame, in the order they were made. Asks `frame`
// for a repaint when a group's width changed, so that the wrapping row places it with its real
// width in the next frame.
std::vector<ToolbarAction> show_toolbar_panel(const ToolbarView& view, Frame& frame);

}  // namespace app
