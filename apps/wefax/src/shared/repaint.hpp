#pragma once

namespace app {

// Lets a worker thread wake the window when something it shows has changed.
// request_repaint may be called from any thread; the window runner implements it.
struct RepaintHandle {
    virtual ~RepaintHandle() = default;
    virtual void request_repaint() = 0;
};

}  // namespace app
