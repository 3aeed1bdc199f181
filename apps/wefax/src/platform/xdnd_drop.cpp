#include "platform/xdnd_drop.hpp"

#include <GLFW/glfw3.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xproto.h>

#include <climits>
#include <optional>
#include <utility>

// The window library's X11 access, as glfw3native.h declares it (which would also pull in the
// XRandR headers).
extern "C" {
Display* glfwGetX11Display(void);
Window glfwGetX11Window(GLFWwindow* window);
}

namespace app {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> file_path(std::string_view uri) {
    constexpr std::string_view scheme = "file:";
    if (uri.substr(0, scheme.size()) != scheme) return std::nullopt;
    uri.remove_prefix(scheme.size());
    // "file://host/path": the host part is dropped, as for a local file.
    if (uri.substr(0, 2) == "//") {
        uri.remove_prefix(2);
        const std::size_t slash = uri.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        uri.remove_prefix(slash);
    }
    if (uri.empty() || uri.front() != '/') return std::nullopt;
    std::string path;
    for (std::size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] == '%' && i + 2 < uri.size() && hex_value(uri[i + 1]) >= 0 &&
            hex_value(uri[i + 2]) >= 0) {
            path += static_cast<char>(hex_value(uri[i + 1]) * 16 + hex_value(uri[i + 2]));
            i += 2;
        } else {
            path += uri[i];
        }
    }
    return path;
}

}  // namespace

std::vector<std::string> parse_uri_list(std::string_view text) {
    std::vector<std::string> paths;
    while (!text.empty()) {
        const std::size_t end = text.find_first_of("\r\n");
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (auto path = file_path(line)) paths.push_back(std::move(*path));
    }
    return paths;
}

using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);

struct XdndDrop::State {
    Display* display = nullptr;
    Window window = 0;
    Atom enter = 0, drop = 0, finished = 0, selection = 0, action_copy = 0;
    WireToEvent previous_client_message = nullptr;
    WireToEvent previous_selection_notify = nullptr;
    // From the drag's XdndEnter (the version) and XdndDrop (the source): an XdndEnter read off
    // the wire before these hooks were set leaves the version unknown (0).
    Window source = 0;
    long version = 0;
    // The drop's data has arrived in this property of `window`.
    std::optional<Atom> arrived;
};

namespace {

// Xlib calls these while it converts an event off the wire, with the display locked: they only
// note what they see, and make the window library pass over the drop's data.
XdndDrop::State* ACTIVE = nullptr;

Bool on_client_message(Display* display, XEvent* event, xEvent* wire) {
    XdndDrop::State* state = ACTIVE;
    if (state == nullptr) return False;
    const Bool converted = state->previous_client_message(display, event, wire);
    if (converted && event->xclient.window == state->window) {
        if (event->xclient.message_type == state->enter) {
            state->version = (event->xclient.data.l[1] >> 24) & 0xFF;
        } else if (event->xclient.message_type == state->drop) {
            state->source = static_cast<Window>(event->xclient.data.l[0]);
        }
    }
    return converted;
}

Bool on_selection_notify(Display* display, XEvent* event, xEvent* wire) {
    XdndDrop::State* state = ACTIVE;
    if (state == nullptr) return False;
    const Bool converted = state->previous_selection_notify(display, event, wire);
    if (converted && event->xselection.requestor == state->window &&
        event->xselection.property == state->selection) {
        state->arrived = event->xselection.property;
        event->xselection.property = None;  // the window library reads no data for it
    }
    return converted;
}

}  // namespace

std::unique_ptr<XdndDrop> XdndDrop::install(GLFWwindow* window) {
    Display* display = glfwGetX11Display();
    if (display == nullptr || ACTIVE != nullptr) return nullptr;
    auto state = std::make_unique<State>();
    state->display = display;
    state->window = glfwGetX11Window(window);
    state->enter = XInternAtom(display, "XdndEnter", False);
    state->drop = XInternAtom(display, "XdndDrop", False);
    state->finished = XInternAtom(display, "XdndFinished", False);
    state->selection = XInternAtom(display, "XdndSelection", False);
    state->action_copy = XInternAtom(display, "XdndActionCopy", False);
    ACTIVE = state.get();
    state->previous_client_message = XESetWireToEvent(display, ClientMessage, on_client_message);
    state->previous_selection_notify =
        XESetWireToEvent(display, SelectionNotify, on_selection_notify);
    return std::unique_ptr<XdndDrop>(new XdndDrop(std::move(state)));
}

XdndDrop::XdndDrop(std::unique_ptr<State> state) : state_(std::move(state)) {}

XdndDrop::~XdndDrop() {
    XESetWireToEvent(state_->display, ClientMessage, state_->previous_client_message);
    XESetWireToEvent(state_->display, SelectionNotify, state_->previous_selection_notify);
    ACTIVE = nullptr;
}

std::vector<std::string> XdndDrop::take_dropped() {
    State& state = *state_;
    if (!state.arrived) return {};
    const Atom property = *std::exchange(state.arrived, std::nullopt);
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<std::string> paths;
    const int read =
        XGetWindowProperty(state.display, state.window, property, 0, LONG_MAX / 4, True,
                           AnyPropertyType, &type, &format, &items, &after, &data);
    if (read == Success && data != nullptr && format == 8) {
        paths = parse_uri_list(std::string_view(reinterpret_cast<const char*>(data), items));
    }
    if (data != nullptr) XFree(data);
    // XdndFinished came with version 2; a source of an unknown version is told all the same.
    if (state.version != 1 && state.source != 0) {
        XEvent reply{};
        reply.xclient.type = ClientMessage;
        reply.xclient.window = state.source;
        reply.xclient.message_type = state.finished;
        reply.xclient.format = 32;
        reply.xclient.data.l[0] = static_cast<long>(state.window);
        reply.xclient.data.l[1] = paths.empty() ? 0 : 1;
        reply.xclient.data.l[2] = static_cast<long>(state.action_copy);
        XSendEvent(state.display, state.source, False, NoEventMask, &reply);
        XFlush(state.display);
    }
    return paths;
}

}  // namespace app
