// Presenting parts of the window: GLX_MESA_copy_sub_buffer copies rectangles of the back buffer
// to the window and leaves the back buffer as it is, and the X server moves pixels the window
// already shows (XCopyArea), so that a frame draws only what changed and what no move brings.
// Mesa offers the extension, its software renderer included; elsewhere the runner swaps.
#pragma once

#include <memory>
#include <span>

#include "platform/damage.hpp"

struct GLFWwindow;

namespace app {

class SubBufferPresenter {
  public:
    // For the window, whose GL context is current on this thread; none when it is not a GLX
    // window or lacks the extension. One at a time.
    static std::unique_ptr<SubBufferPresenter> for_window(GLFWwindow* window);
    virtual ~SubBufferPresenter() = default;
    // Moves `moves` on the window in order, then shows `rects` of the back buffer there (window
    // pixels from the top-left).
    virtual void present(std::span<const PixelMove> moves, std::span<const PixelRect> rects,
                         int framebuffer_height) = 0;
    // Whether a move since the last call read pixels the window did not have (another window
    // covered them): then the whole window is to be drawn again.
    virtual bool take_lost_pixels() = 0;
};

}  // namespace app
