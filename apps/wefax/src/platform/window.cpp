/*
 * Formats a WindowError as a debug string that quotes its message.
 */
#include "platform/window.hpp"

namespace app {

std::string debug_text(const WindowError& error) {
    return "WindowError { message: \"" + error.message + "\" }";
}

}  // namespace app
