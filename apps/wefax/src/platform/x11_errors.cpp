#include "platform/x11_errors.hpp"

#include <X11/Xlib.h>
#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <mutex>
#include <string>

#include "shell/log.hpp"

namespace app {
namespace {

struct ErrorKind {
    unsigned char error_code = 0;
    unsigned char request_code = 0;
};

// Kinds already logged; beyond the table's size nothing more is logged.
std::mutex kinds_mutex;
std::array<ErrorKind, 16> logged_kinds;
std::size_t logged_count = 0;

bool first_of_its_kind(const XErrorEvent& event) {
    const std::lock_guard lock(kinds_mutex);
    for (std::size_t i = 0; i < logged_count; ++i) {
        if (logged_kinds[i].error_code == event.error_code &&
            logged_kinds[i].request_code == event.request_code) {
            return false;
        }
    }
    if (logged_count == logged_kinds.size()) return false;
    logged_kinds[logged_count++] = ErrorKind{event.error_code, event.request_code};
    return true;
}

// Runs on the thread that reads the connection (the main thread). Xlib forbids requests here;
// the error and request names come from its local database and make none.
int on_x_error(Display* display, XErrorEvent* event) {
    if (!first_of_its_kind(*event)) return 0;
    std::array<char, 128> error{};
    XGetErrorText(display, event->error_code, error.data(), static_cast<int>(error.size()));
    std::array<char, 128> request{};
    const std::string number = std::to_string(event->request_code);
    XGetErrorDatabaseText(display, "XRequest", number.c_str(), number.c_str(), request.data(),
                          static_cast<int>(request.size()));
    shell::log_line(fmt::format("X protocol error ignored: {} in request {} on resource 0x{:x}",
                                error.data(), request.data(), event->resourceid));
    return 0;
}

}  // namespace

void install_x_error_handler() { XSetErrorHandler(on_x_error); }

}  // namespace app
