/*
 * Plays the desktop around the program on the test's X server. open connects, installs an error
 * handler that ignores every X error, and interns all atoms once into the hidden State that each
 * method reads; the destructor closes the connection. find_window, title and capture only read
 * from the server, while pass_window_over, resize and close_window act as another program or a
 * window manager would. The drop methods run the source side of XDND. A throwaway source window
 * owns XdndSelection and sends Enter and Position. It then answers XdndStatus with XdndDrop and
 * SelectionRequest with the URI list, until XdndFinished arrives, the target refuses or the
 * timeout passes.
 */
#include "main/tests/x_client.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace app::e2e {

// Filled once by open; because every X failure is ignored, methods learn of errors only from
// return values.
struct XClient::State {
    Display* display = nullptr;
    Window root = 0;
    Atom enter, position, status, drop, finished, selection, action_copy, uri_list, net_wm_name,
        utf8_string, wm_protocols, wm_delete_window;
};

namespace {

// Goes into the top byte of XdndEnter's second data word: 5 << 24 is 0x05000000.
constexpr long XDND_VERSION = 5;

// "file://" and the path with every byte outside the unreserved set and "/" percent-encoded.
std::string file_uri(const std::string& path) {
    std::string uri = "file://";
    for (const unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '_' || c == '.' ||
                           c == '~';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            // Room for "%", two hex digits and the terminator.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    // Each text/uri-list line ends in CRLF.
    return uri + "\r\n";
}

// With no event mask and no propagation, XSendEvent delivers to the client that created the target
// window. XFlush sends the message at once without waiting for any reply.
void send_client_message(Display* display, Window target, Atom type, const long (&data)[5]) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = target;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    for (int i = 0; i < 5; ++i) event.xclient.data.l[i] = data[i];
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
}

// The root coordinates of the window's centre, packed as XdndPosition carries them.
long centre_of(Display* display, Window root, Window window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    int x = 0;
    int y = 0;
    Window child = 0;
    // The centre is computed in the window's own coordinates and then translated to root
    // coordinates.
    XTranslateCoordinates(display, window, root, attributes.width / 2, attributes.height / 2, &x,
                          &y, &child);
    // x goes in the high 16 bits and y in the low 16: a centre at (300, 200) packs to 300 * 65536
    // + 200 = 19661000.
    return (static_cast<long>(x) << 16) | (y & 0xFFFF);
}

// The program's window may go at any moment; a request on it must not end the test.
int ignore_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::unique_ptr<XClient> XClient::open(const std::string& display_name) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return nullptr;
    // The handler is process-wide, so every later request, on any display, fails silently instead
    // of exiting.
    XSetErrorHandler(ignore_error);
    auto state = std::make_unique<State>();
    state->display = display;
    state->root = DefaultRootWindow(display);
    // False creates any atom the server does not yet know.
    const auto atom = [&](const char* name) { return XInternAtom(display, name, False); };
    state->enter = atom("XdndEnter");
    state->position = atom("XdndPosition");
    state->status = atom("XdndStatus");
    state->drop = atom("XdndDrop");
    state->finished = atom("XdndFinished");
    state->selection = atom("XdndSelection");
    state->action_copy = atom("XdndActionCopy");
    state->uri_list = atom("text/uri-list");
    state->net_wm_name = atom("_NET_WM_NAME");
    state->utf8_string = atom("UTF8_STRING");
    state->wm_protocols = atom("WM_PROTOCOLS");
    state->wm_delete_window = atom("WM_DELETE_WINDOW");
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<XClient>(new XClient(std::move(state)));
}

XClient::XClient(std::unique_ptr<State> state) : state_(std::move(state)) {}

XClient::~XClient() { XCloseDisplay(state_->display); }

std::optional<unsigned long> XClient::find_window(std::string_view window_class) {
    Display* display = state_->display;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Only direct children of the root are searched, in stacking order from the bottom up, so the
    // lowest matching window wins.
    if (XQueryTree(display, state_->root, &root, &parent, &children, &count) == 0) {
        return std::nullopt;
    }
    std::optional<unsigned long> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) == 0 ||
            attributes.map_state != IsViewable) {
            continue;
        }
        XClassHint hint{};
        if (XGetClassHint(display, children[i], &hint) != 0) {
            if (hint.res_class != nullptr && window_class == hint.res_class) found = children[i];
            // XGetClassHint allocates both strings, and they are freed whether or not they match.
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
    }
    XFree(children);
    return found;
}

std::optional<std::string> XClient::title(unsigned long window) {
    Display* display = state_->display;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> text;
    // The length is counted in 32-bit units, so at most 16384 bytes of the title are read.
    if (XGetWindowProperty(display, window, state_->net_wm_name, 0, 4096, False,
                           state_->utf8_string, &type, &format, &items, &after, &data) == Success &&
        data != nullptr && format == 8) {
        text = std::string(reinterpret_cast<const char*>(data), items);
    }
    if (data != nullptr) XFree(data);
    if (!text) {
        char* name = nullptr;
        if (XFetchName(display, window, &name) != 0 && name != nullptr) {
            text = std::string(name);
            XFree(name);
        }
    }
    return text;
}

std::optional<XClient::Picture> XClient::capture(unsigned long window) {
    XWindowAttributes attributes{};
    // The window's current size sets the area that is read.
    if (XGetWindowAttributes(state_->display, window, &attributes) == 0) return std::nullopt;
    XImage* image =
        XGetImage(state_->display, window, 0, 0, static_cast<unsigned>(attributes.width),
                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    Picture picture;
    picture.width = static_cast<std::uint32_t>(attributes.width);
    picture.height = static_cast<std::uint32_t>(attributes.height);
    // The product is formed in size_t so that large sizes cannot overflow 32 bits.
    picture.grey.reserve(std::size_t{picture.width} * picture.height);
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            const unsigned long sum =
                ((pixel >> 16U) & 0xFFU) + ((pixel >> 8U) & 0xFFU) + (pixel & 0xFFU);
            picture.grey.push_back(static_cast<std::uint8_t>((sum + 1) / 3));
        }
    }
    XDestroyImage(image);
    return picture;
}

void XClient::pass_window_over(unsigned long target) {
    Display* display = state_->display;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, target, &attributes) == 0) return;
    int x = 0;
    int y = 0;
    Window child = 0;
    // A quarter point centres a half-size window: an 800×600 target gets an offset of (200, 150)
    // and a cover of 400×300.
    XTranslateCoordinates(display, target, state_->root, attributes.width / 4,
                          attributes.height / 4, &x, &y, &child);
    XSetWindowAttributes settings{};
    // Override-redirect keeps a window manager from placing or decorating the cover.
    settings.override_redirect = True;
    settings.background_pixel = WhitePixel(display, DefaultScreen(display));
    const Window over = XCreateWindow(
        display, state_->root, x, y, static_cast<unsigned>(std::max(attributes.width / 2, 1)),
        static_cast<unsigned>(std::max(attributes.height / 2, 1)), 0, CopyFromParent, InputOutput,
        CopyFromParent, CWOverrideRedirect | CWBackPixel, &settings);
    // The server paints a mapped window's background before it answers the next request.
    XMapRaised(display, over);
    XSync(display, False);
    XDestroyWindow(display, over);
    // Waits until the destroy is processed, so the target has been sent its exposure before the
    // caller looks at it.
    XSync(display, False);
}

bool XClient::resize(unsigned long target, unsigned width, unsigned height) {
    XResizeWindow(state_->display, target, width, height);
    // Waits for the request to be processed before reading the size back.
    XSync(state_->display, False);
    XWindowAttributes attributes{};
    // The result is false when the request failed, or when another client intercepted the resize
    // so the server left the size as it was.
    return XGetWindowAttributes(state_->display, target, &attributes) != 0 &&
           attributes.width == static_cast<int>(width) &&
           attributes.height == static_cast<int>(height);
}

void XClient::drag_from_missing_window(unsigned long target) {
    Display* display = state_->display;
    // A window id that existed and is gone, as the source of an abandoned drag is.
    const Window gone = XCreateSimpleWindow(display, state_->root, 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(display, gone);
    // The destroy must be done before the id is named in a message.
    XSync(display, False);
    // The low bit asks the target to read the type list from the source window as well.
    send_client_message(display, target, state_->enter,
                        {static_cast<long>(gone), (XDND_VERSION << 24) | 1,
                         static_cast<long>(state_->uri_list), 0, 0});
    send_client_message(display, target, state_->position,
                        {static_cast<long>(gone), 0, centre_of(display, state_->root, target),
                         CurrentTime, static_cast<long>(state_->action_copy)});
    XSync(display, False);
}

bool XClient::drop_file(unsigned long target, const std::string& path,
                        std::chrono::milliseconds timeout) {
    return drop_uri_list(target, file_uri(path), timeout);
}

bool XClient::drop_uri_list(unsigned long target, const std::string& uri,
                            std::chrono::milliseconds timeout) {
    Display* display = state_->display;
    // The window is never mapped; it exists only to own the selection and to be named as the
    // source.
    const Window source = XCreateSimpleWindow(display, state_->root, 0, 0, 1, 1, 0, 0, 0);
    // Owning XdndSelection routes the target's conversion request here as a SelectionRequest.
    XSetSelectionOwner(display, state_->selection, source, CurrentTime);

    send_client_message(
        display, target, state_->enter,
        {static_cast<long>(source), XDND_VERSION << 24, static_cast<long>(state_->uri_list), 0, 0});
    send_client_message(display, target, state_->position,
                        {static_cast<long>(source), 0, centre_of(display, state_->root, target),
                         CurrentTime, static_cast<long>(state_->action_copy)});

    bool dropped = false;
    bool finished = false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The loop ends on XdndFinished, on a refusal, or at the deadline.
    while (!finished && std::chrono::steady_clock::now() < deadline) {
        // When nothing is queued, the poll waits at most 50 ms, so the deadline is checked at
        // least that often.
        if (XPending(display) == 0) {
            pollfd connection{ConnectionNumber(display), POLLIN, 0};
            ::poll(&connection, 1, 50);
            continue;
        }
        XEvent event{};
        XNextEvent(display, &event);
        // Only the first accepting XdndStatus sends XdndDrop; any later status message is ignored.
        if (event.type == ClientMessage && event.xclient.message_type == state_->status &&
            !dropped) {
            // Bit 0 of the second word is the target's accept flag.
            if ((event.xclient.data.l[1] & 1) == 0) break;  // the target refused the file
            send_client_message(display, target, state_->drop,
                                {static_cast<long>(source), 0, CurrentTime, 0, 0});
            dropped = true;
        } else if (event.type == ClientMessage && event.xclient.message_type == state_->finished) {
            finished = true;
        } else if (event.type == SelectionRequest) {
            const XSelectionRequestEvent& request = event.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.display = display;
            reply.xselection.requestor = request.requestor;
            reply.xselection.selection = request.selection;
            reply.xselection.target = request.target;
            reply.xselection.time = request.time;
            // A property of None tells the requestor the conversion failed; this is sent for any
            // other target, or when no property was named.
            reply.xselection.property = None;
            if (request.target == state_->uri_list && request.property != None) {
                // The whole list is written as 8-bit data onto the requestor's property, replacing
                // what was there.
                XChangeProperty(display, request.requestor, request.property, state_->uri_list, 8,
                                PropModeReplace, reinterpret_cast<const unsigned char*>(uri.data()),
                                static_cast<int>(uri.size()));
                reply.xselection.property = request.property;
            }
            XSendEvent(display, request.requestor, False, NoEventMask, &reply);
            XFlush(display);
        }
    }
    // Destroying the source also ends its ownership of XdndSelection.
    XDestroyWindow(display, source);
    XSync(display, False);
    // A refusal or a timeout leaves this false.
    return finished;
}

void XClient::close_window(unsigned long target) {
    // The WM_PROTOCOLS words are the protocol atom, then the time.
    send_client_message(state_->display, target, state_->wm_protocols,
                        {static_cast<long>(state_->wm_delete_window), CurrentTime, 0, 0, 0});
}

}  // namespace app::e2e
