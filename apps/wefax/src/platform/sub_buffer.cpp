/*
 * Presents a frame on X11 by moving pixel blocks inside the window with XCopyArea and pushing
 * changed rectangles from the GL back buffer with glXCopySubBufferMESA. for_window builds the
 * presenter only when the current GLX context draws on the window library's display and offers
 * that extension. While the presenter lives, it hooks GraphicsExpose conversion on the display, so
 * a move whose source was covered sets a flag that take_lost_pixels reports. Only one presenter
 * can exist at a time, because the hook finds it through the single ACTIVE pointer.
 */
#include "platform/sub_buffer.hpp"

#include <GL/gl.h>
#include <GL/glx.h>
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>

#include <string_view>
#include <utility>

// The window library's X11 access, as glfw3native.h declares it (which would also pull in the
// XRandR headers).
extern "C" {
Display* glfwGetX11Display(void);
Window glfwGetX11Window(GLFWwindow* window);
}

namespace app {
namespace {

using CopySubBuffer = void (*)(Display*, GLXDrawable, int, int, int, int);
using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);

// Compares whole space-separated tokens, so a name that only prefixes another, such as "GLX_A"
// inside "GLX_AB", does not match.
bool has_extension(std::string_view list, std::string_view name) {
    for (std::size_t at = 0; at < list.size();) {
        std::size_t end = list.find(' ', at);
        if (end == std::string_view::npos) end = list.size();
        if (list.substr(at, end - at) == name) return true;
        at = end + 1;
    }
    return false;
}

class GlxSubBuffer;
// Xlib calls the hook while it converts an event off the wire (on the thread reading it, the
// main thread), with the display locked: it only notes the event.
GlxSubBuffer* ACTIVE = nullptr;
Bool on_graphics_expose(Display* display, XEvent* event, xEvent* wire);

class GlxSubBuffer final : public SubBufferPresenter {
  public:
    GlxSubBuffer(Display* display, Window window, GLXDrawable drawable, CopySubBuffer copy)
        : display_(display),
          window_(window),
          drawable_(drawable),
          copy_(copy),
          // A move whose source another window covers is answered with GraphicsExpose events,
          // one with NoExpose: the GC's default.
          gc_(XCreateGC(display, window, 0, nullptr)) {
        // ACTIVE is set before the hook is installed, so any event the hook converts can find this
        // presenter.
        ACTIVE = this;
        // The converter being replaced is kept, because on_graphics_expose hands the actual
        // decoding to it.
        previous_ = XESetWireToEvent(display_, GraphicsExpose, on_graphics_expose);
    }
    GlxSubBuffer(const GlxSubBuffer&) = delete;
    GlxSubBuffer& operator=(const GlxSubBuffer&) = delete;
    ~GlxSubBuffer() override {
        // Teardown runs in the reverse order of construction: the old converter is restored before
        // ACTIVE is cleared.
        XESetWireToEvent(display_, GraphicsExpose, previous_);
        ACTIVE = nullptr;
        XFreeGC(display_, gc_);
    }

    void present(std::span<const PixelMove> moves, std::span<const PixelRect> rects,
                 int framebuffer_height) override {
        // Moves run before rectangles, so freshly drawn rectangles are never shifted by a move.
        for (const PixelMove& move : moves) {
            const PixelRect to = move.to();
            if (move.from.empty()) continue;
            XCopyArea(display_, window_, window_, gc_, move.from.x0, move.from.y0,
                      static_cast<unsigned>(move.from.x1 - move.from.x0),
                      static_cast<unsigned>(move.from.y1 - move.from.y0), to.x0, to.y0);
        }
        // For example, with framebuffer_height 600, a rect with y0 10 and y1 50 becomes y 550 and
        // height 40.
        for (const PixelRect& rect : rects) {
            if (rect.empty()) continue;
            // GLX counts rows from the bottom.
            copy_(display_, drawable_, rect.x0, framebuffer_height - rect.y1, rect.x1 - rect.x0,
                  rect.y1 - rect.y0);
        }
        // Sends the queued requests without waiting for replies.
        XFlush(display_);
    }

    // Reports whether any exposure arrived since the last call and clears the flag, so each loss
    // is reported once.
    bool take_lost_pixels() override { return std::exchange(lost_, false); }

    WireToEvent previous() const { return previous_; }
    void lose_pixels(Window window) {
        // Exposures on other drawables are ignored.
        if (window == window_) lost_ = true;
    }

  private:
    Display* display_;
    Window window_;
    GLXDrawable drawable_;
    CopySubBuffer copy_;
    GC gc_;
    WireToEvent previous_ = nullptr;
    bool lost_ = false;
};

Bool on_graphics_expose(Display* display, XEvent* event, xEvent* wire) {
    GlxSubBuffer* presenter = ACTIVE;
    // With no presenter, the event is reported as not converted.
    if (presenter == nullptr) return False;
    const Bool converted = presenter->previous()(display, event, wire);
    // Pixels are marked lost only when the previous converter produced an event.
    if (converted) presenter->lose_pixels(event->xgraphicsexpose.drawable);
    return converted;
}

}  // namespace

std::unique_ptr<SubBufferPresenter> SubBufferPresenter::for_window(GLFWwindow* window) {
    Display* display = glXGetCurrentDisplay();
    const GLXDrawable drawable = glXGetCurrentDrawable();
    // Gives no presenter when no context is current, when one already exists, or when the context
    // uses another display.
    if (display == nullptr || drawable == 0 || ACTIVE != nullptr ||
        display != glfwGetX11Display()) {
        return nullptr;
    }
    const Window x_window = glfwGetX11Window(window);
    const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
    if (x_window == 0 || extensions == nullptr ||
        !has_extension(extensions, "GLX_MESA_copy_sub_buffer")) {
        return nullptr;
    }
    auto copy = reinterpret_cast<CopySubBuffer>(
        glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")));
    // Null here means the library could not resolve the function by name.
    if (copy == nullptr) return nullptr;
    return std::make_unique<GlxSubBuffer>(display, x_window, drawable, copy);
}

}  // namespace app
