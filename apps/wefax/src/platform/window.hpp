// The window runner's interface: what the application sees of the window each frame, what it may
// ask of it, and how the runner is started. The GLFW + OpenGL implementation is in runner.cpp;
// headless.hpp gives tests the same interfaces without a display.
#pragma once

#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fonts.hpp"
#include "platform/texture.hpp"
#include "shared/repaint.hpp"

namespace app {

// Decoded window icon: RGBA bytes, 4 per pixel, rows top to bottom.
struct IconData {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The window's first inner size, in points; the size fitted to a monitor stays within it too.
inline constexpr float DEFAULT_WINDOW_WIDTH = 1280.0F;
inline constexpr float DEFAULT_WINDOW_HEIGHT = 720.0F;

struct WindowOptions {
    std::string app_id;  // the X11 class (and instance) name
    ImVec2 inner_size{DEFAULT_WINDOW_WIDTH, DEFAULT_WINDOW_HEIGHT};  // points
    bool clamp_to_monitor = true;          // shrink the first size to the monitor
    std::shared_ptr<const IconData> icon;  // none: the platform's default icon
};

// A rectangle of the screen in the window system's pixels (X11 coordinates).
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const ScreenRect&) const = default;
};

// The keys the program has shortcuts for, whatever the window system calls them.
// The arrows and Enter move through and open the received charts.
enum class Key : std::uint8_t {
    S,
    O,
    Q,
    L,
    F1,
    F5,
    Plus,
    Minus,
    Zero,
    One,
    Two,
    Three,
    R,
    Left,
    Right,
    Up,
    Down,
    Enter
};

// A key pressed (or repeated while held) with the modifiers held at the time.
struct KeyPress {
    Key key;
    bool ctrl = false;
    bool shift = false;

    bool operator==(const KeyPress&) const = default;
};

struct DroppedFile {
    std::optional<std::string> path;  // raw bytes of the file-system path
};

// One frame as the application sees it: the frame's input and the commands it gives back, which
// the runner carries out once the frame has been drawn. Tests build one directly.
class Frame {
  public:
    struct Commands {
        std::optional<ImVec2> inner_size;  // points
        std::optional<std::string> title;
        std::optional<float> zoom_factor;
        bool close = false;
        bool raise = false;  // bring the window to the front (and out of the taskbar)
        std::optional<std::chrono::milliseconds> repaint_after;  // the earliest one asked for
        std::string texts;                // given to use_text, one after the other
        std::vector<TextureCopy> copies;  // given to copy_to_window, in order
    };

    // `pixels_per_point`: the scale ImGui's coordinates have this frame (the zoom factor times the
    // monitor's content scale); ImGui works in pixels, so sizes given in points are multiplied by
    // it.
    Frame(TextureFactory& textures, float zoom_factor, float pixels_per_point = 1.0F)
        : textures_(&textures), zoom_(zoom_factor), pixels_per_point_(pixels_per_point) {}

    // Monitor size in points; absent until the window system has reported it.
    std::optional<ImVec2> monitor_size;
    // Files dropped on the window since the previous frame, in the order given.
    std::vector<DroppedFile> dropped_files;
    // Whether the window has the keyboard focus.
    bool focused = true;
    // Shortcut keys pressed since the previous frame, in order.
    std::vector<KeyPress> key_presses;
    // The window's inner area on the screen; absent where no window system tells it.
    std::optional<ScreenRect> window_rect;

    TextureFactory& textures() const { return *textures_; }

    float zoom_factor() const { return zoom_; }
    float pixels_per_point() const { return pixels_per_point_; }
    // Takes effect from the next frame (the fonts are rebuilt for it); the runner draws again.
    void set_zoom_factor(float zoom) {
        zoom_ = zoom;
        commands_.zoom_factor = zoom;
    }
    void set_inner_size(ImVec2 points) { commands_.inner_size = points; }
    void set_title(std::string title) { commands_.title = std::move(title); }
    void close() { commands_.close = true; }
    void raise() { commands_.raise = true; }
    // Another frame at the latest after `delay`; any frame drawn earlier serves the request, and
    // only the requests of the latest frame count.
    void request_repaint_after(std::chrono::milliseconds delay) {
        if (!commands_.repaint_after || delay < *commands_.repaint_after) {
            commands_.repaint_after = delay;
        }
    }

    // A text shown in this frame that did not come with the program (a path, a device label):
    // the characters the fonts hold but the atlas lacks are added to it before the next frame,
    // and that frame is drawn at once. Texts known at start-up need not be given.
    void use_text(std::string_view text) { commands_.texts.append(text); }

    // Copies texels of `copy.texture` one to one onto the window's pixels before the panels are
    // drawn over them: no filtering, no blending, and only the pixels covered. The cheapest way
    // to show a large picture with software rendering. The texture must outlive the frame.
    void copy_to_window(const TextureCopy& copy) { commands_.copies.push_back(copy); }

    const Commands& commands() const { return commands_; }

  private:
    TextureFactory* textures_;
    float zoom_;
    float pixels_per_point_;
    Commands commands_;
};

// What the application creator may use of the window before the first frame.
class CreationContext {
  public:
    virtual ~CreationContext() = default;
    // Replaces the interface fonts; built before the first frame.
    virtual void set_fonts(FontDefinitions fonts) = 0;
    virtual float zoom_factor() const = 0;
    virtual void set_zoom_factor(float zoom) = 0;
    // Wakes the window from any thread.
    virtual std::shared_ptr<RepaintHandle> repaint_handle() = 0;
    virtual TextureFactory& textures() = 0;
    // The screen area of each monitor.
    virtual std::vector<ScreenRect> monitor_areas() const = 0;
    // Moves the window's inner area to `rect` before the first frame.
    virtual void place_window(ScreenRect rect) = 0;
};

// The application run by the window: one operation, called once per drawn frame on the main
// thread between ImGui's NewFrame and Render. Every frame is drawn over opaque black.
class WindowApp {
  public:
    virtual ~WindowApp() = default;
    virtual void update(Frame& frame) = 0;
};

// Move-only, so that it can own what it hands to the application (the instance lock).
using AppCreator = std::move_only_function<std::unique_ptr<WindowApp>(CreationContext&)>;

// `message` is a sentence for standard error: "The window could not be opened: X11: ...".
struct WindowError {
    std::string message;
};

// Opens the window titled `app_name`, calls `creator` once the window and its GL context exist
// and runs the event loop on the calling thread until the window closes. Frames are drawn only
// after input, a repaint request or a requested delay. The application is released before the
// window is destroyed; when the window cannot be opened the creator is released uncalled.
std::expected<void, WindowError> run_window(const WindowOptions& options,
                                            const std::string& app_name, AppCreator creator);

}  // namespace app
