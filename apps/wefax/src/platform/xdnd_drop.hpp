// Files dropped on the window (XDND) are read here rather than by the window library: its own
// reader of the dropped URI list runs past the end of an entry without a path ("file://x").
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct GLFWwindow;

namespace app {

// The local paths a text/uri-list names, in order: "file:" URIs with a path after their host
// part, percent escapes decoded. Comment lines, other schemes and file URIs without a path are
// skipped; nothing is read beyond the text.
std::vector<std::string> parse_uri_list(std::string_view text);

// Takes the dropped URI list away from the window library once the drop's data has arrived:
// the library still answers the drag itself, but it never reads the data. One window at a time.
class XdndDrop {
  public:
    // None when the window is not on an X server.
    static std::unique_ptr<XdndDrop> install(GLFWwindow* window);
    XdndDrop(const XdndDrop&) = delete;
    XdndDrop& operator=(const XdndDrop&) = delete;
    ~XdndDrop();

    // After the window library has handled its events (main thread): the paths of a drop whose
    // data arrived meanwhile, once; the drag's source is told the drop is done.
    std::vector<std::string> take_dropped();

    struct State;

  private:
    explicit XdndDrop(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace app
