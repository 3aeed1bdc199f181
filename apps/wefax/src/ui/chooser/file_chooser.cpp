/*
 * Draws the chooser window each frame from a ChooserView and returns at most one action for that
 * frame. It keeps no state and lists no folders: the caller applies the action and builds the next
 * view. Row clicks, Up, Open, Cancel and the close box all write to one optional. If several fire
 * in the same frame, the one drawn last wins.
 */
#include "ui/chooser/file_chooser.hpp"

#include <imgui.h>

#include <string>

namespace app {

std::optional<ChooserAction> show_file_chooser(const ChooserView& view) {
    using namespace chooser_action;
    const shell::Localizer& loc = view.localizer;
    std::optional<ChooserAction> chosen;

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The pivot (0.5, 0.5) puts the window's centre, not its top-left corner, on the viewport's
    // centre. With ImGuiCond_Always, position and size (60% by 70%) follow the viewport on every
    // frame.
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5F, 0.5F));
    ImGui::SetNextWindowSize(ImVec2(viewport->Size.x * 0.6F, viewport->Size.y * 0.7F),
                             ImGuiCond_Always);
    // "###" keeps the window's id whatever the language of its title.
    const std::string title = shell::translate(loc, "chooser-title") + "###file-chooser";
    bool open = true;
    ImGui::Begin(title.c_str(), &open,
                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize);
    // Begin clears `open` when the close box is clicked, so that frame reports Cancel.
    if (!open) chosen = Cancel{};

    if (ImGui::Button(shell::translate(loc, "chooser-up").c_str())) chosen = Up{};
    ImGui::SameLine();
    ImGui::TextUnformatted(view.folder.c_str());

    const float buttons = ImGui::GetFrameHeightWithSpacing();
    // A negative height stops the list one frame height plus spacing above the window's bottom,
    // leaving a row for the Open and Cancel buttons.
    ImGui::BeginChild("entries", ImVec2(0.0F, -buttons), true);
    if (view.error) {
        // Drawn with begin and end pointers because a string_view need not end in a null.
        ImGui::TextUnformatted(view.error->data(), view.error->data() + view.error->size());
    } else if (view.entries.empty()) {
        ImGui::TextUnformatted(shell::translate(loc, "chooser-empty").c_str());
    }
    for (std::size_t i = 0; i < view.entries.size(); ++i) {
        const ChooserEntry& entry = view.entries[i];
        // Folders end in "/", as file managers' lists often show them.
        const std::string label = entry.folder ? entry.name + "/" : entry.name;
        // The index on the id stack keeps two entries with the same label apart.
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::Selectable(label.c_str(), view.selected == i,
                              ImGuiSelectableFlags_AllowDoubleClick)) {
            // The second press of a double click makes Selectable fire again. On a recording it
            // becomes Open. On a folder it stays Pick, so a double-clicked folder is simply
            // entered.
            if (!entry.folder && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
                chosen = Open{i};
            } else {
                chosen = Pick{i};
            }
        }
        ImGui::PopID();
    }
    ImGui::EndChild();

    // The bound check turns a stale index, say 5 in a 3-entry list, into a disabled Open instead
    // of a read past the end.
    const bool can_open = view.selected && *view.selected < view.entries.size() &&
                          !view.entries[*view.selected].folder;
    ImGui::BeginDisabled(!can_open);
    if (ImGui::Button(shell::translate(loc, "chooser-open").c_str()) && can_open) {
        chosen = Open{*view.selected};
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button(shell::translate(loc, "chooser-cancel").c_str())) chosen = Cancel{};
    ImGui::End();
    return chosen;
}

}  // namespace app
