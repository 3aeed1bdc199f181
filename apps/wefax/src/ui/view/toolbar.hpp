#pragma once

// The toolbar along the bottom edge: chart format, reception options, Start / Stop / Clear, the
// phase and line-rate nudges with the ppm readout, Save; below them the status row.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "main/menus.hpp"

namespace app {

class WefaxApp;
class Frame;

inline constexpr float TOOLBAR_SPACING = 2.0F;  // points above, between and below the rows
inline constexpr float IOC_COMBO_WIDTH = 84.0F;
inline constexpr float LPM_COMBO_WIDTH = 92.0F;
inline constexpr float SLANT_READOUT_WIDTH = 68.0F;

// "{:+.0} ppm" of the measured line period against the nominal one ("+0 ppm" for anything that
// rounds to zero), or "— ppm" without a sample rate, a detected format or a line period.
std::string slant_readout(std::optional<double> sample_rate, std::uint8_t ioc,
                          std::uint8_t lpm_index, std::optional<double> line_period);

// The menu bar's body: the action chosen in this frame (or none) replaces the slot's content.
void show_menu_bar_panel(std::span<const Menu> menus, std::optional<MenuAction>& slot);

// The toolbar's body. Asks `frame` for a repaint when a group's width changed, so that the
// wrapping row places it with its real width in the next frame.
void show_toolbar_panel(WefaxApp& app, Frame& frame);

}  // namespace app
