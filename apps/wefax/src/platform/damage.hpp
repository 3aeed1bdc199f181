// What a frame changed on the window, so that the runner draws and presents only that. A frame
// is reduced to a record of what decides its pixels: the texture copies and ImGui's draw
// commands, each with the pixels it may touch and a hash of what it draws there. Comparing two
// records position by position, and adding where a texture's rewritten texels are shown, gives
// the rectangles whose pixels may differ; everywhere else the same things are drawn in the same
// order over the same black, so the pixels there are what the last frame left.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/texture.hpp"

namespace app {

// A rectangle of the window's pixels, from its top-left corner; x1 and y1 are exclusive.
struct PixelRect {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;

    bool empty() const { return x1 <= x0 || y1 <= y0; }
    std::int64_t area() const {
        return empty() ? 0 : std::int64_t{x1 - x0} * std::int64_t{y1 - y0};
    }
    bool operator==(const PixelRect&) const = default;
};

PixelRect intersect(PixelRect a, PixelRect b);
// The smallest rectangle holding both; an empty one adds nothing.
PixelRect unite(PixelRect a, PixelRect b);
inline PixelRect shifted(PixelRect r, int dx, int dy) {
    return PixelRect{r.x0 + dx, r.y0 + dy, r.x1 + dx, r.y1 + dy};
}
// `from` without `hole`: up to four rectangles.
std::vector<PixelRect> subtract(PixelRect from, PixelRect hole);

// Texels of a texture rewritten since the last frame, or all of them when it was created (a new
// texture may take a released one's id).
struct TextureWrite {
    ImTextureID texture = nullptr;
    PixelRect texels;
};

// Kept by the texture factory; the runner takes the writes once per frame.
class TextureWriteLog {
  public:
    void note(ImTextureID texture, PixelRect texels) {
        writes_.push_back(TextureWrite{texture, texels});
    }
    std::vector<TextureWrite> take() { return std::exchange(writes_, {}); }

  private:
    std::vector<TextureWrite> writes_;
};

// What one frame drew, in the order drawn: the copies first, then ImGui's commands, each a list
// of triangles in the order drawn. A triangle colours only pixels within its corners' bounds, so
// where two frames' triangle lists differ only the bounds of the differing triangles can change.
struct DrawRecord {
    struct Copy {
        ImTextureID texture = nullptr;
        PixelRect texels;  // of the texture
        PixelRect pixels;  // of the window, the same size
        bool operator==(const Copy&) const = default;
    };
    struct Triangle {
        std::uint64_t hash = 0;  // of its three vertices: place, texture coordinates, colour
        PixelRect pixels;        // all it may touch, within the scissor box
    };
    struct Command {
        ImTextureID texture = nullptr;
        PixelRect scissor;
        bool callback = false;
        PixelRect pixels;        // all it may touch: its triangles' or, for a callback, the box
        std::uint64_t hash = 0;  // of all the above and its triangles in order
        std::vector<Triangle> triangles;

        bool operator==(const Command& other) const {
            return hash == other.hash && texture == other.texture && scissor == other.scissor &&
                   pixels == other.pixels && callback == other.callback &&
                   triangles.size() == other.triangles.size();
        }
    };

    PixelRect window;  // the whole framebuffer
    std::vector<Copy> copies;
    std::vector<Command> commands;
};

// The record of a frame about to be drawn into a framebuffer of `width` x `height` pixels.
DrawRecord record_frame(const ImDrawData& draw_data, std::span<const TextureCopy> copies, int width,
                        int height);

// More rectangles would cost more passes over the draw data than they save in pixels.
inline constexpr std::size_t MAX_DAMAGE_RECTS = 6;

// Joins overlapping rectangles, then the pairs that add the fewest pixels, until at most `limit`
// are left; every pixel of the input stays covered.
std::vector<PixelRect> merge_rects(std::vector<PixelRect> rects, std::size_t limit);

// Pixels the window already shows, moved: what the last frame left at `from` is to be shown at
// `from` shifted by (dx, dy). A copy moved on the window costs a copy of its pixels where drawing
// them again costs shading each one: a chart strip that scrolls by a column moves.
struct PixelMove {
    PixelRect from;
    int dx = 0;
    int dy = 0;

    PixelRect to() const { return shifted(from, dx, dy); }
    bool operator==(const PixelMove&) const = default;
};

// What a frame does to the window: the moves first, then the rectangles drawn and presented.
struct FrameDamage {
    std::vector<PixelMove> moves;
    std::vector<PixelRect> rects;

    bool empty() const { return moves.empty() && rects.empty(); }
};

class DamageTracker {
  public:
    // The next frame is drawn whole: the window lost its pixels (exposed) or the fonts changed.
    void invalidate() { whole_ = true; }
    // Whether the window's pixels may be moved: only where what a frame presents is laid over
    // what the window shows (no swap of whole buffers).
    void allow_moves(bool allowed) { moves_allowed_ = allowed; }

    // What to do for `current`: nothing when it shows what the last frame showed; the whole
    // window for the first frame, after invalidate() and when the window's size changed; else
    // at most one move and at most MAX_DAMAGE_RECTS rectangles. `current` becomes the last
    // frame.
    FrameDamage damage(DrawRecord current, std::span<const TextureWrite> writes);

  private:
    std::optional<DrawRecord> last_;
    bool whole_ = true;
    bool moves_allowed_ = false;
};

// The scissor box the OpenGL backend sets for a command's clip rect (window pixels from the top).
PixelRect scissor_box(const ImVec4& clip_rect, const ImDrawData& draw_data);

// Narrows every command's clip rect so that the backend's scissor box becomes its box within
// `rect`, and gives the clip rects back as they were, for restore_clip_rects.
std::vector<ImVec4> clip_draw_data(ImDrawData& draw_data, PixelRect rect);
void restore_clip_rects(ImDrawData& draw_data, const std::vector<ImVec4>& clip_rects);

// The part of a copy landing within `rect`; none when nothing does.
std::optional<TextureCopy> clip_copy(const TextureCopy& copy, PixelRect rect);

// The parts of `rect` no copy lands on: a copy replaces the pixels it covers, so they need no
// clearing first.
std::vector<PixelRect> uncovered_by_copies(PixelRect rect, std::span<const TextureCopy> copies);

}  // namespace app
