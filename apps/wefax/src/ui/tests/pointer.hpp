#pragma once

// A mouse for panel tests on a headless GUI: widgets are found by their ids, by moving the mouse
// over a window until ImGui reports them hovered, and clicked there. Every frame is run by the
// test's own frame function, which draws whatever is under test.

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>

#include "platform/window.hpp"

namespace app::testing {

class Pointer {
  public:
    // Runs one frame; the argument sets the frame's input first.
    using FrameFunction = std::function<Frame::Commands(const std::function<void(Frame&)>&)>;

    explicit Pointer(FrameFunction frame) : frame_(std::move(frame)) {}

    // The id of a widget drawn with `label` inside `path` (window name, then pushed ids).
    static ImGuiID widget_id(std::initializer_list<const char*> path, const char* label) {
        const ImGuiWindow* window = ImGui::FindWindowByName(*path.begin());
        if (window == nullptr) return 0;
        ImGuiID seed = window->ID;
        for (auto it = path.begin() + 1; it != path.end(); ++it) seed = ImHashStr(*it, 0, seed);
        return ImHashStr(label, 0, seed);
    }

    // Moves the mouse over the window until ImGui reports the widget hovered (disabled widgets
    // count too); a spot is taken once a second frame there confirms it.
    std::optional<ImVec2> find(const char* window_name, ImGuiID id) {
        const ImGuiWindow* window = ImGui::FindWindowByName(window_name);
        if (window == nullptr || id == 0) return std::nullopt;
        ImGuiIO& io = ImGui::GetIO();
        const auto hovered_at = [&](ImVec2 at) {
            frame_([&](Frame&) { io.MousePos = at; });
            return ImGui::GetCurrentContext()->HoveredId == id;
        };
        for (float y = window->Pos.y + 4; y < window->Pos.y + window->Size.y; y += 8) {
            for (float x = window->Pos.x + 4; x < window->Pos.x + window->Size.x; x += 10) {
                if (hovered_at(ImVec2(x, y)) && hovered_at(ImVec2(x, y))) return ImVec2(x, y);
            }
        }
        return std::nullopt;
    }

    // Clicks there; the returned commands are those of the frame that took the click.
    Frame::Commands click(ImVec2 at, const std::function<void(Frame&)>& last = {}) {
        ImGuiIO& io = ImGui::GetIO();
        frame_([&](Frame&) { io.MousePos = at; });
        frame_([&](Frame&) { io.MouseDown[0] = true; });
        frame_([&](Frame&) { io.MouseDown[0] = false; });
        return frame_(last);
    }

    // Finds the widget and clicks it; false when it was not found.
    bool click_in(const char* window, std::initializer_list<const char*> path, const char* label) {
        const auto at = find(window, widget_id(path, label));
        if (!at) return false;
        click(*at);
        return true;
    }

  private:
    FrameFunction frame_;
};

}  // namespace app::testing
