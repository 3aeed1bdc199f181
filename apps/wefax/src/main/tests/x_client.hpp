#pragma once

// A client of the test's X server that plays the desktop around the program: it finds the
// program's window, reads its title and drags files onto it as a file manager would (XDND).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::e2e {

class XClient {
  public:
    // None when the display cannot be opened.
    static std::unique_ptr<XClient> open(const std::string& display);
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;
    ~XClient();

    // The top-level window whose WM_CLASS class is `window_class`, if one is mapped now.
    std::optional<unsigned long> find_window(std::string_view window_class);
    // The window's _NET_WM_NAME (UTF-8), or its WM_NAME.
    std::optional<std::string> title(unsigned long window);

    // What the window shows now, as grey values (the mean of red, green and blue), row after row.
    struct Picture {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::vector<std::uint8_t> grey;
    };
    std::optional<Picture> capture(unsigned long window);
    // Maps a white window of this client over the middle of the target and takes it away again,
    // as another program's window passing over it: the target is told to draw what was covered.
    void pass_window_over(unsigned long target);
    // Resizes the window as a window manager would; true once the server reports the size.
    bool resize(unsigned long target, unsigned width, unsigned height);

    // XdndEnter and XdndPosition naming a source window that no longer exists, as a file manager
    // that went away mid-drag leaves them: whatever the program sends back fails with BadWindow.
    void drag_from_missing_window(unsigned long target);
    // Drags `path` from a window of this client onto the target's centre and drops it there;
    // true once the target has taken the file and said so (XdndFinished) within `timeout`.
    bool drop_file(unsigned long target, const std::string& path,
                   std::chrono::milliseconds timeout);
    // The same with the text/uri-list given as it is, however malformed.
    bool drop_uri_list(unsigned long target, const std::string& uri_list,
                       std::chrono::milliseconds timeout);
    // Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW).
    void close_window(unsigned long target);

  private:
    struct State;
    explicit XClient(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace app::e2e
