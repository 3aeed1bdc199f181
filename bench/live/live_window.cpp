// Moves the program's window to the screen's top-left corner and resizes it to fill the screen,
// as a maximised window on a large monitor, for the live benchmark's large-screen runs.
//
//   live-window <display> <window class>      (exit status 1 when no such window is mapped)

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>

namespace {

Window find_window(Display* display, Window parent, const char* wanted) {
    Window root = 0;
    Window up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        XClassHint hint{};
        if (XGetClassHint(display, children[i], &hint) != 0) {
            if (hint.res_class != nullptr && std::strcmp(hint.res_class, wanted) == 0) {
                found = children[i];
            }
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        if (found == 0) found = find_window(display, children[i], wanted);
    }
    if (children != nullptr) XFree(children);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: live-window <display> <window class>\n");
        return 2;
    }
    Display* display = XOpenDisplay(argv[1]);
    if (display == nullptr) {
        std::fprintf(stderr, "live-window: cannot open %s\n", argv[1]);
        return 1;
    }
    const int screen = DefaultScreen(display);
    const Window window = find_window(display, RootWindow(display, screen), argv[2]);
    if (window != 0) {
        XMoveResizeWindow(display, window, 0, 0,
                          static_cast<unsigned int>(DisplayWidth(display, screen)),
                          static_cast<unsigned int>(DisplayHeight(display, screen)));
        XSync(display, False);
    }
    XCloseDisplay(display);
    return window != 0 ? 0 : 1;
}
