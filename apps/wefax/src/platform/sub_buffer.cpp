#include "platform/sub_buffer.hpp"

#include <GL/gl.h>
#include <GL/glx.h>

#include <string_view>

namespace app {
namespace {

using CopySubBuffer = void (*)(Display*, GLXDrawable, int, int, int, int);

bool has_extension(std::string_view list, std::string_view name) {
    for (std::size_t at = 0; at < list.size();) {
        std::size_t end = list.find(' ', at);
        if (end == std::string_view::npos) end = list.size();
        if (list.substr(at, end - at) == name) return true;
        at = end + 1;
    }
    return false;
}

class GlxSubBuffer final : public SubBufferPresenter {
  public:
    GlxSubBuffer(Display* display, GLXDrawable drawable, CopySubBuffer copy)
        : display_(display), drawable_(drawable), copy_(copy) {}

    void present(std::span<const PixelRect> rects, int framebuffer_height) override {
        for (const PixelRect& rect : rects) {
            if (rect.empty()) continue;
            // GLX counts rows from the bottom.
            copy_(display_, drawable_, rect.x0, framebuffer_height - rect.y1, rect.x1 - rect.x0,
                  rect.y1 - rect.y0);
        }
    }

  private:
    Display* display_;
    GLXDrawable drawable_;
    CopySubBuffer copy_;
};

}  // namespace

std::unique_ptr<SubBufferPresenter> SubBufferPresenter::for_current_context() {
    Display* display = glXGetCurrentDisplay();
    const GLXDrawable drawable = glXGetCurrentDrawable();
    if (display == nullptr || drawable == 0) return nullptr;
    const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
    if (extensions == nullptr || !has_extension(extensions, "GLX_MESA_copy_sub_buffer")) {
        return nullptr;
    }
    auto copy = reinterpret_cast<CopySubBuffer>(
        glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")));
    if (copy == nullptr) return nullptr;
    return std::make_unique<GlxSubBuffer>(display, drawable, copy);
}

}  // namespace app
