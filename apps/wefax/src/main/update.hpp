#pragma once

// The per-frame update of the main window: the only place, after start-up, where the window
// meets the reception workers.

#include <imgui.h>

#include <optional>

namespace app {

class WefaxApp;
class Frame;
struct ToolbarView;

inline constexpr float MONITOR_FRACTION = 0.92F;

// The fitted inner size for a monitor: 0.92 of each dimension, at most 1280 x 720; a dimension
// that is not a number yields its bound.
ImVec2 fitted_window_size(ImVec2 monitor);

// One frame: the nineteen steps from fitting the window to closing it after Quit. Main thread.
void update_main_window(WefaxApp& app, Frame& frame);

// What the toolbar and its status row show of the app.
ToolbarView toolbar_view(const WefaxApp& app);

}  // namespace app
