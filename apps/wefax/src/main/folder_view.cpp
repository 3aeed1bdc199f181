#include "main/folder_view.hpp"

namespace app {

void show_folder_view(WefaxApp& /*app*/, Frame& /*frame*/) {}

}  // namespace app
