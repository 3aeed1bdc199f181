#include "platform/damage.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string_view>

namespace app {

PixelRect intersect(PixelRect a, PixelRect b) {
    const PixelRect r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
                      std::min(a.y1, b.y1)};
    return r.empty() ? PixelRect{} : r;
}

PixelRect unite(PixelRect a, PixelRect b) {
    if (a.empty()) return b.empty() ? PixelRect{} : b;
    if (b.empty()) return a;
    return PixelRect{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1),
                     std::max(a.y1, b.y1)};
}

namespace {

std::uint64_t hash_bytes(const void* data, std::size_t size) {
    return std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(data), size));
}

std::uint64_t combine(std::uint64_t seed, std::uint64_t value) {
    return seed ^ (value + 0x9E3779B97F4A7C15ULL + (seed << 6U) + (seed >> 2U));
}

int framebuffer_height(const ImDrawData& draw_data) {
    return static_cast<int>(draw_data.DisplaySize.y * draw_data.FramebufferScale.y);
}

PixelRect triangle_pixels(const ImDrawVert& a, const ImDrawVert& b, const ImDrawVert& c,
                          const ImDrawData& draw_data) {
    const ImVec2 off = draw_data.DisplayPos;
    const ImVec2 scale = draw_data.FramebufferScale;
    // A triangle colours the pixels whose centres it covers: all lie within its corners' bounds
    // rounded outward. Far-off coordinates are held within what an int holds.
    const auto pixel = [](float v) { return static_cast<int>(std::clamp(v, -1e9F, 1e9F)); };
    const float x0 = (std::min({a.pos.x, b.pos.x, c.pos.x}) - off.x) * scale.x;
    const float y0 = (std::min({a.pos.y, b.pos.y, c.pos.y}) - off.y) * scale.y;
    const float x1 = (std::max({a.pos.x, b.pos.x, c.pos.x}) - off.x) * scale.x;
    const float y1 = (std::max({a.pos.y, b.pos.y, c.pos.y}) - off.y) * scale.y;
    return PixelRect{pixel(std::floor(x0)), pixel(std::floor(y0)), pixel(std::ceil(x1)),
                     pixel(std::ceil(y1))};
}

DrawRecord::Command record_command(const ImDrawList& list, const ImDrawCmd& cmd,
                                   const ImDrawData& draw_data) {
    DrawRecord::Command out;
    out.texture = cmd.TextureId;
    out.scissor = scissor_box(cmd.ClipRect, draw_data);
    std::uint64_t hash = combine(hash_bytes(&out.scissor, sizeof out.scissor),
                                 reinterpret_cast<std::uintptr_t>(cmd.TextureId));
    if (cmd.UserCallback != nullptr) {
        // What a callback draws is unknown: all of its box.
        out.callback = true;
        out.pixels = out.scissor;
        hash = combine(hash, reinterpret_cast<std::uintptr_t>(cmd.UserCallback));
        out.hash = combine(hash, reinterpret_cast<std::uintptr_t>(cmd.UserCallbackData));
        return out;
    }
    const auto indices = static_cast<std::size_t>(list.IdxBuffer.Size);
    const auto vertices = static_cast<std::size_t>(list.VtxBuffer.Size);
    if (out.scissor.empty() || cmd.IdxOffset + cmd.ElemCount > indices) {
        out.hash = hash;
        return out;
    }
    out.triangles.reserve(cmd.ElemCount / 3);
    const ImDrawIdx* index = list.IdxBuffer.Data + cmd.IdxOffset;
    for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
        const std::size_t a = cmd.VtxOffset + index[i];
        const std::size_t b = cmd.VtxOffset + index[i + 1];
        const std::size_t c = cmd.VtxOffset + index[i + 2];
        if (a >= vertices || b >= vertices || c >= vertices) continue;
        const ImDrawVert corners[3] = {list.VtxBuffer[static_cast<int>(a)],
                                       list.VtxBuffer[static_cast<int>(b)],
                                       list.VtxBuffer[static_cast<int>(c)]};
        const PixelRect pixels =
            intersect(triangle_pixels(corners[0], corners[1], corners[2], draw_data), out.scissor);
        const std::uint64_t triangle = hash_bytes(corners, sizeof corners);
        hash = combine(hash, triangle);
        out.pixels = unite(out.pixels, pixels);
        out.triangles.push_back(DrawRecord::Triangle{triangle, pixels});
    }
    out.hash = hash;
    return out;
}

// Where two versions of a command with the same texture and box differ. Their triangles are
// lined up from both ends, so that a change in the middle of a list (a longer number) leaves the
// rest matched; in between, position by position, runs of differing triangles give one
// rectangle each.
void triangle_damage(const DrawRecord::Command& before, const DrawRecord::Command& after,
                     std::vector<PixelRect>& rects) {
    const auto& old = before.triangles;
    const auto& now = after.triangles;
    std::size_t head = 0;
    while (head < old.size() && head < now.size() && old[head].hash == now[head].hash) ++head;
    std::size_t tail = 0;
    while (tail < old.size() - head && tail < now.size() - head &&
           old[old.size() - 1 - tail].hash == now[now.size() - 1 - tail].hash) {
        ++tail;
    }
    const std::size_t old_end = old.size() - tail;
    const std::size_t now_end = now.size() - tail;
    PixelRect run;
    for (std::size_t i = head; i < std::max(old_end, now_end); ++i) {
        const bool both = i < old_end && i < now_end;
        if (both && old[i].hash == now[i].hash) {
            if (!run.empty()) rects.push_back(run);
            run = {};
            continue;
        }
        if (i < old_end) run = unite(run, old[i].pixels);
        if (i < now_end) run = unite(run, now[i].pixels);
    }
    if (!run.empty()) rects.push_back(run);
}

PixelRect copy_texels(const TextureCopy& copy) {
    return PixelRect{static_cast<int>(copy.x), static_cast<int>(copy.y),
                     static_cast<int>(copy.x + copy.width), static_cast<int>(copy.y + copy.height)};
}

PixelRect copy_pixels(const TextureCopy& copy) {
    return PixelRect{copy.to_x, copy.to_y, copy.to_x + static_cast<int>(copy.width),
                     copy.to_y + static_cast<int>(copy.height)};
}

}  // namespace

PixelRect scissor_box(const ImVec4& clip_rect, const ImDrawData& draw_data) {
    // As the backend computes it, truncations included, so that a narrowed clip rect gives
    // exactly the pixels the whole one would within the narrowing.
    const ImVec2 off = draw_data.DisplayPos;
    const ImVec2 scale = draw_data.FramebufferScale;
    const ImVec2 min((clip_rect.x - off.x) * scale.x, (clip_rect.y - off.y) * scale.y);
    const ImVec2 max((clip_rect.z - off.x) * scale.x, (clip_rect.w - off.y) * scale.y);
    if (max.x <= min.x || max.y <= min.y) return {};
    const int height = framebuffer_height(draw_data);
    const int x = static_cast<int>(min.x);
    const int gl_y = static_cast<int>(static_cast<float>(height) - max.y);
    const int w = static_cast<int>(max.x - min.x);
    const int h = static_cast<int>(max.y - min.y);
    const PixelRect box{x, height - gl_y - h, x + w, height - gl_y};
    return box.empty() ? PixelRect{} : box;
}

DrawRecord record_frame(const ImDrawData& draw_data, std::span<const TextureCopy> copies, int width,
                        int height) {
    DrawRecord record;
    record.window = PixelRect{0, 0, std::max(width, 0), std::max(height, 0)};
    record.copies.reserve(copies.size());
    for (const TextureCopy& copy : copies) {
        if (copy.texture == nullptr || copy.width == 0 || copy.height == 0) continue;
        record.copies.push_back(
            DrawRecord::Copy{copy.texture->id(), copy_texels(copy), copy_pixels(copy)});
    }
    for (int l = 0; l < draw_data.CmdListsCount; ++l) {
        const ImDrawList& list = *draw_data.CmdLists[l];
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            record.commands.push_back(record_command(list, cmd, draw_data));
        }
    }
    return record;
}

std::vector<PixelRect> merge_rects(std::vector<PixelRect> rects, std::size_t limit) {
    std::erase_if(rects, [](const PixelRect& r) { return r.empty(); });
    limit = std::max<std::size_t>(limit, 1);
    // Many rectangles (a panel moved, a list scrolled) are first halved by joining neighbours in
    // reading order, so that the search for the cheapest pair below stays small.
    constexpr std::size_t SEARCHED = 32;
    while (rects.size() > SEARCHED) {
        std::sort(rects.begin(), rects.end(), [](const PixelRect& a, const PixelRect& b) {
            return std::pair(a.y0, a.x0) < std::pair(b.y0, b.x0);
        });
        std::vector<PixelRect> halved;
        for (std::size_t i = 0; i < rects.size(); i += 2) {
            halved.push_back(i + 1 < rects.size() ? unite(rects[i], rects[i + 1]) : rects[i]);
        }
        rects = std::move(halved);
    }
    // The pixels a merge of i and j adds to what the two cover. A pair that adds none is joined
    // at once; others only while there are too many, the cheapest first. Overlapping
    // rectangles may stay apart: each is drawn whole, so a thin row and a thin column crossing
    // it need not become all that lies between.
    const auto cost = [&](std::size_t i, std::size_t j) {
        const std::int64_t overlap = intersect(rects[i], rects[j]).area();
        return unite(rects[i], rects[j]).area() - rects[i].area() - rects[j].area() + overlap;
    };
    while (rects.size() > 1) {
        std::size_t best_i = 0;
        std::size_t best_j = 1;
        std::int64_t best = std::numeric_limits<std::int64_t>::max();
        for (std::size_t i = 0; i < rects.size() && best > 0; ++i) {
            for (std::size_t j = i + 1; j < rects.size(); ++j) {
                if (const std::int64_t c = cost(i, j); c < best) {
                    best = c;
                    best_i = i;
                    best_j = j;
                    if (best <= 0) break;
                }
            }
        }
        if (best > 0 && rects.size() <= limit) break;
        rects[best_i] = unite(rects[best_i], rects[best_j]);
        rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(best_j));
    }
    return rects;
}

std::vector<PixelRect> subtract(PixelRect from, PixelRect hole) {
    const PixelRect cut = intersect(from, hole);
    if (cut.empty()) return from.empty() ? std::vector<PixelRect>{} : std::vector{from};
    // Above and below the hole across the whole width, then left and right of it.
    const PixelRect pieces[] = {{from.x0, from.y0, from.x1, cut.y0},
                                {from.x0, cut.y1, from.x1, from.y1},
                                {from.x0, cut.y0, cut.x0, cut.y1},
                                {cut.x1, cut.y0, from.x1, cut.y1}};
    std::vector<PixelRect> out;
    for (const PixelRect& piece : pieces) {
        if (!piece.empty()) out.push_back(piece);
    }
    return out;
}

namespace {

// A copy drawn again with its texels at another place: its pixels on the window can be moved
// there, those of the texels it showed before and shows now.
struct CopyMove {
    PixelMove move;
    std::vector<std::size_t> copies;  // the indices of the copies moved, in both frames
};

// The same texture with its texels where they were on the window.
bool same_place(const DrawRecord::Copy& before, const DrawRecord::Copy& after) {
    return before.texture == after.texture &&
           before.pixels.x0 - before.texels.x0 == after.pixels.x0 - after.texels.x0 &&
           before.pixels.y0 - before.texels.y0 == after.pixels.y0 - after.texels.y0;
}

std::optional<CopyMove> copy_move(const DrawRecord::Copy& before, const DrawRecord::Copy& after,
                                  std::size_t index, PixelRect window) {
    if (before.texture != after.texture) return std::nullopt;
    const int before_dx = before.pixels.x0 - before.texels.x0;
    const int before_dy = before.pixels.y0 - before.texels.y0;
    const int after_dx = after.pixels.x0 - after.texels.x0;
    const int after_dy = after.pixels.y0 - after.texels.y0;
    const int dx = after_dx - before_dx;
    const int dy = after_dy - before_dy;
    if (dx == 0 && dy == 0) return std::nullopt;
    // The texels shown in both frames, with both ends on the window.
    const PixelRect texels = intersect(before.texels, after.texels);
    const PixelRect to = intersect(shifted(texels, after_dx, after_dy), window);
    const PixelRect from = intersect(shifted(to, -dx, -dy), window);
    if (from.empty()) return std::nullopt;
    return CopyMove{PixelMove{from, dx, dy}, {index}};
}

// Side by side or one above the other with the same shift: one move (a ring of columns or rows
// shown as two copies).
bool join(CopyMove& a, const CopyMove& b) {
    const PixelRect ta = a.move.to();
    const PixelRect tb = b.move.to();
    const bool beside = ta.y0 == tb.y0 && ta.y1 == tb.y1 && (ta.x1 == tb.x0 || tb.x1 == ta.x0);
    const bool above = ta.x0 == tb.x0 && ta.x1 == tb.x1 && (ta.y1 == tb.y0 || tb.y1 == ta.y0);
    if (a.move.dx != b.move.dx || a.move.dy != b.move.dy || (!beside && !above)) return false;
    a.move.from = unite(a.move.from, b.move.from);
    a.copies.insert(a.copies.end(), b.copies.begin(), b.copies.end());
    return true;
}

}  // namespace

FrameDamage DamageTracker::damage(DrawRecord current, std::span<const TextureWrite> writes) {
    const PixelRect window = current.window;
    const bool whole = whole_ || !last_ || last_->window != window;
    FrameDamage out;
    std::vector<PixelRect>& rects = out.rects;
    if (whole) {
        if (!window.empty()) rects.push_back(window);
    } else {
        // Position by position: what was drawn and is not drawn the same any more changes the
        // pixels it covered and covers now, and those alone; a copy whose texels moved changes
        // what the move does not bring.
        const auto& copies = last_->copies;
        std::vector<CopyMove> moves;
        for (std::size_t i = 0; i < std::max(copies.size(), current.copies.size()); ++i) {
            const bool both = i < copies.size() && i < current.copies.size();
            if (both && copies[i] == current.copies[i]) continue;
            if (both && same_place(copies[i], current.copies[i])) {
                // Grown or shrunk in place (a strip with a column more): where both lie the
                // same texels show, and written ones are added below.
                for (const PixelRect& piece :
                     subtract(copies[i].pixels, current.copies[i].pixels)) {
                    rects.push_back(piece);
                }
                for (const PixelRect& piece :
                     subtract(current.copies[i].pixels, copies[i].pixels)) {
                    rects.push_back(piece);
                }
                continue;
            }
            if (both && moves_allowed_) {
                if (auto move = copy_move(copies[i], current.copies[i], i, window)) {
                    for (const PixelRect& piece : subtract(copies[i].pixels, move->move.to())) {
                        rects.push_back(piece);
                    }
                    for (const PixelRect& piece :
                         subtract(current.copies[i].pixels, move->move.to())) {
                        rects.push_back(piece);
                    }
                    if (moves.empty() || !join(moves.back(), *move)) moves.push_back(*move);
                    continue;
                }
            }
            if (i < copies.size()) rects.push_back(copies[i].pixels);
            if (i < current.copies.size()) rects.push_back(current.copies[i].pixels);
        }
        // One move, the largest: the others are drawn, so that no move reads what another wrote.
        std::sort(moves.begin(), moves.end(), [](const CopyMove& a, const CopyMove& b) {
            return a.move.from.area() > b.move.from.area();
        });
        for (std::size_t m = 1; m < moves.size(); ++m) rects.push_back(moves[m].move.to());
        if (!moves.empty()) {
            const CopyMove& kept = moves.front();
            const PixelMove& move = kept.move;
            const PixelRect to = move.to();
            const auto moved = [&](std::size_t i) {
                return std::find(kept.copies.begin(), kept.copies.end(), i) != kept.copies.end();
            };
            // What else was drawn over the pixels moved, or is drawn where they go, is drawn.
            for (std::size_t i = 0; i < copies.size(); ++i) {
                if (!moved(i)) {
                    rects.push_back(
                        shifted(intersect(copies[i].pixels, move.from), move.dx, move.dy));
                }
            }
            for (std::size_t i = 0; i < current.copies.size(); ++i) {
                if (!moved(i)) rects.push_back(intersect(current.copies[i].pixels, to));
            }
            for (const DrawRecord::Command& command : last_->commands) {
                rects.push_back(shifted(intersect(command.pixels, move.from), move.dx, move.dy));
            }
            for (const DrawRecord::Command& command : current.commands) {
                rects.push_back(intersect(command.pixels, to));
            }
            out.moves.push_back(move);
        }
        const auto& commands = last_->commands;
        for (std::size_t i = 0; i < std::max(commands.size(), current.commands.size()); ++i) {
            const bool both = i < commands.size() && i < current.commands.size();
            if (both && commands[i] == current.commands[i]) continue;
            if (both && !commands[i].callback && !current.commands[i].callback &&
                commands[i].texture == current.commands[i].texture &&
                commands[i].scissor == current.commands[i].scissor) {
                triangle_damage(commands[i], current.commands[i], rects);
                continue;
            }
            if (i < commands.size()) rects.push_back(commands[i].pixels);
            if (i < current.commands.size()) rects.push_back(current.commands[i].pixels);
        }
        for (const TextureWrite& write : writes) {
            for (const DrawRecord::Copy& copy : current.copies) {
                if (copy.texture != write.texture) continue;
                const PixelRect texels = intersect(copy.texels, write.texels);
                if (texels.empty()) continue;
                rects.push_back(shifted(texels, copy.pixels.x0 - copy.texels.x0,
                                        copy.pixels.y0 - copy.texels.y0));
            }
            // Where a sampled texture lands is up to its draw's coordinates: all of the draw.
            for (const DrawRecord::Command& command : current.commands) {
                if (command.texture == write.texture) rects.push_back(command.pixels);
            }
        }
        for (PixelRect& rect : rects) rect = intersect(rect, window);
        rects = merge_rects(std::move(rects), MAX_DAMAGE_RECTS);
    }
    last_ = std::move(current);
    whole_ = false;
    return out;
}

std::vector<ImVec4> clip_draw_data(ImDrawData& draw_data, PixelRect rect) {
    std::vector<ImVec4> original;
    const ImVec2 off = draw_data.DisplayPos;
    const ImVec2 scale = draw_data.FramebufferScale;
    for (int l = 0; l < draw_data.CmdListsCount; ++l) {
        for (ImDrawCmd& cmd : draw_data.CmdLists[l]->CmdBuffer) {
            original.push_back(cmd.ClipRect);
            const PixelRect box = intersect(scissor_box(cmd.ClipRect, draw_data), rect);
            if (box.empty()) {
                // A clip rect of no area: the backend draws nothing for it.
                cmd.ClipRect = ImVec4(off.x, off.y, off.x, off.y);
                continue;
            }
            // Whole pixels, which the backend's arithmetic keeps as they are.
            cmd.ClipRect = ImVec4(static_cast<float>(box.x0) / scale.x + off.x,
                                  static_cast<float>(box.y0) / scale.y + off.y,
                                  static_cast<float>(box.x1) / scale.x + off.x,
                                  static_cast<float>(box.y1) / scale.y + off.y);
        }
    }
    return original;
}

void restore_clip_rects(ImDrawData& draw_data, const std::vector<ImVec4>& clip_rects) {
    std::size_t i = 0;
    for (int l = 0; l < draw_data.CmdListsCount; ++l) {
        for (ImDrawCmd& cmd : draw_data.CmdLists[l]->CmdBuffer) {
            if (i < clip_rects.size()) cmd.ClipRect = clip_rects[i++];
        }
    }
}

std::optional<TextureCopy> clip_copy(const TextureCopy& copy, PixelRect rect) {
    const PixelRect pixels = intersect(copy_pixels(copy), rect);
    if (pixels.empty()) return std::nullopt;
    TextureCopy out = copy;
    out.x = copy.x + static_cast<std::uint32_t>(pixels.x0 - copy.to_x);
    out.y = copy.y + static_cast<std::uint32_t>(pixels.y0 - copy.to_y);
    out.width = static_cast<std::uint32_t>(pixels.x1 - pixels.x0);
    out.height = static_cast<std::uint32_t>(pixels.y1 - pixels.y0);
    out.to_x = pixels.x0;
    out.to_y = pixels.y0;
    return out;
}

std::vector<PixelRect> uncovered_by_copies(PixelRect rect, std::span<const TextureCopy> copies) {
    std::vector<PixelRect> parts;
    if (!rect.empty()) parts.push_back(rect);
    std::vector<PixelRect> next;
    for (const TextureCopy& copy : copies) {
        if (copy.texture == nullptr) continue;
        next.clear();
        for (const PixelRect& part : parts) {
            for (const PixelRect& piece : subtract(part, copy_pixels(copy))) next.push_back(piece);
        }
        std::swap(parts, next);
    }
    return parts;
}

}  // namespace app
