#pragma once

// The folder of received charts, shown in the main window's chart area when the view is
// MainView::Folder.

namespace app {

class WefaxApp;
class Frame;

// Draws the folder view into the remaining area of the current window and carries out what was
// chosen in it. Main thread.
void show_folder_view(WefaxApp& app, Frame& frame);

}  // namespace app
