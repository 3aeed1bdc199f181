#pragma once

// The menu bar's side in the application: its view of the application, and carrying out the
// action chosen in a frame.

#include <string>
#include <vector>

#include "ui/menu/menu_bar.hpp"

namespace app {

class WefaxApp;

inline constexpr float ZOOM_STEP = 0.1F;
inline constexpr float MIN_UI_SCALE = 0.5F;
inline constexpr float MAX_UI_SCALE = 3.0F;

// What the menus show of the application.
MenuView menu_view(const WefaxApp& app);

// File, View, Settings and Help, from the live state of the application; changes nothing.
std::vector<Menu> build_menu_model(const WefaxApp& app);

// The address of the manual: the variable's value unchanged when it is valid UTF-8 and holds
// something besides white space, otherwise `bundled` (the manual that came with the program).
// `variable` is the raw value of "VELMARIS_MANUAL_URL".
std::string manual_url(const char* variable, std::string bundled);

// Carries out one chosen action on the application.
void apply_menu_action(WefaxApp& app, const MenuAction& action);

}  // namespace app
