// Presenting parts of the window: GLX_MESA_copy_sub_buffer copies rectangles of the back buffer
// to the window and leaves the back buffer as it is, so that the next frame needs to draw only
// what changed. Mesa offers it, its software renderer included; elsewhere the runner swaps.
#pragma once

#include <memory>
#include <span>

#include "platform/damage.hpp"

namespace app {

class SubBufferPresenter {
  public:
    // For the GL context current on this thread; none when it is not a GLX context with the
    // extension.
    static std::unique_ptr<SubBufferPresenter> for_current_context();
    virtual ~SubBufferPresenter() = default;
    // Shows `rects` (window pixels from the top-left) of the back buffer in the window.
    virtual void present(std::span<const PixelRect> rects, int framebuffer_height) = 0;
};

}  // namespace app
