/*
 * Draws the toolbar's groups of controls with Dear ImGui and turns what the operator clicked into
 * a list of ToolbarAction values for the caller to carry out. show_toolbar_panel makes a Panel for
 * the frame holding a copy of the options. Each group draws into it, edits that copy and appends
 * actions in order, so a later SetOptions in the same frame already includes an earlier edit.
 * show_toolbar_groups wraps the groups onto new lines using the widths they took the frame before,
 * kept in the window's storage. It asks the frame for another repaint whenever a width changes.
 * The status row follows below, and slant_readout formats the measured line period against the
 * nominal one.
 */
#include "ui/view/toolbar.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cmath>

#include "platform/window.hpp"
#include "ui/keys/shortcuts.hpp"
#include "ui/view/status_indicators.hpp"
#include "wefax/model.hpp"

namespace app {
namespace {

// SeparatorEx comes from imgui_internal.h. The vertical form draws the bar between two groups on
// one line.
void vertical_separator() { ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical); }

// The tooltip of the item just drawn, disabled or not, with the keys that do the same.
void tooltip(const std::string& text, std::optional<std::string_view> keys = std::nullopt) {
    // AllowWhenDisabled lets the greyed-out Stop and Save buttons still explain themselves.
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    if (keys) {
        // The key text is a string_view with no terminating zero, so it is printed with "%.*s" and
        // an explicit length.
        ImGui::SetTooltip("%s (%.*s)", text.c_str(), static_cast<int>(keys->size()), keys->data());
    } else {
        ImGui::SetTooltip("%s", text.c_str());
    }
}

void tooltip(const shell::Localizer& localizer, const char* key,
             std::optional<std::string_view> keys = std::nullopt) {
    tooltip(shell::translate(localizer, key), keys);
}

// Selectable returns true on a click. The extra `ioc != choice` test keeps a click on the current
// IOC from counting as a change.
void show_ioc_choices(wefax::Ioc& ioc, bool& changed) {
    for (const wefax::Ioc choice : {wefax::Ioc::Ioc576, wefax::Ioc::Ioc288}) {
        const auto label = fmt::format("IOC {}", wefax::ioc_value(choice));
        if (ImGui::Selectable(label.c_str(), ioc == choice) && ioc != choice) {
            ioc = choice;
            changed = true;
        }
    }
}

// Same rule as the IOC choices, over every line rate in ALL_LINE_RATES.
void show_lpm_choices(wefax::LineRate& rate, bool& changed) {
    for (const wefax::LineRate choice : wefax::ALL_LINE_RATES) {
        const auto label = fmt::format("{} LPM", wefax::lines_per_minute(choice));
        if (ImGui::Selectable(label.c_str(), rate == choice) && rate != choice) {
            rate = choice;
            changed = true;
        }
    }
}

// The zoom factor and the frame height rounded up to whole pixels, used for the fixed-size cells.
struct Layout {
    float zoom;
    float row_height;
};

// One frame of the toolbar: what it shows, the options as changed so far in this frame, and the
// actions chosen.
struct Panel {
    // References into show_toolbar_panel's arguments and locals, so a Panel must not outlive that
    // call.
    const ToolbarView& view;
    const Layout& layout;
    // A copy of view.options that edits build on within the frame.
    ReceptionOptions options;
    std::vector<ToolbarAction> actions;
};

// Both combos set the same `changed`, so the group sends at most one SetOptions per frame, and it
// carries both edits.
void show_format_group(Panel& panel) {
    bool changed = false;
    ReceptionOptions& options = panel.options;
    ImGui::SetNextItemWidth(IOC_COMBO_WIDTH * panel.layout.zoom);
    const auto ioc_text = fmt::format("IOC {}", wefax::ioc_value(options.ioc));
    if (ImGui::BeginCombo("##ioc", ioc_text.c_str())) {
        show_ioc_choices(options.ioc, changed);
        ImGui::EndCombo();
    }
    tooltip(panel.view.localizer, "tip-ioc");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(LPM_COMBO_WIDTH * panel.layout.zoom);
    const auto lpm_text = fmt::format("{} LPM", wefax::lines_per_minute(options.line_rate));
    if (ImGui::BeginCombo("##lpm", lpm_text.c_str())) {
        show_lpm_choices(options.line_rate, changed);
        ImGui::EndCombo();
    }
    tooltip(panel.view.localizer, "tip-lpm");
    // The whole options are sent, not just the field that changed.
    if (changed) panel.actions.emplace_back(toolbar_action::SetOptions{options});
    ImGui::SameLine();
    vertical_separator();
}

void show_option_group(Panel& panel) {
    bool changed = false;
    bool first = true;
    // Only the flags meant for the toolbar are drawn. SameLine goes between two drawn checkboxes,
    // never before the first.
    for (const FlagOption& option : FLAG_OPTIONS) {
        if (option.panel != OptionPanel::Toolbar) continue;
        if (!first) ImGui::SameLine();
        first = false;
        const shell::Localizer& localizer = panel.view.localizer;
        const auto label = shell::translate(localizer, option.label_key);
        // The ID comes from the label key, not the translated label. It stays the same in every
        // language, and the test finds "action-invert" by it.
        ImGui::PushID(option.label_key.data(), option.label_key.data() + option.label_key.size());
        // `option.flag` is a member pointer into ReceptionOptions, so the checkbox toggles that
        // field of the Panel's copy in place.
        changed |= ImGui::Checkbox(label.c_str(), &(panel.options.*option.flag));
        tooltip(shell::translate(localizer, option.tip_key));
        ImGui::PopID();
    }
    if (changed) panel.actions.emplace_back(toolbar_action::SetOptions{panel.options});
    ImGui::SameLine();
    vertical_separator();
}

void show_run_group(Panel& panel) {
    const shell::Localizer& localizer = panel.view.localizer;
    if (ImGui::Button(shell::translate(localizer, "action-start").c_str())) {
        panel.actions.emplace_back(toolbar_action::Start{});
    }
    tooltip(localizer, "tip-start", shortcut_text(toolbar_action::Start{}));
    ImGui::SameLine();
    // Stop is disabled unless receiving. Its tooltip is drawn inside the disabled block and still
    // shows because tooltip allows disabled items.
    ImGui::BeginDisabled(!panel.view.receiving);
    if (ImGui::Button(shell::translate(localizer, "action-stop").c_str())) {
        panel.actions.emplace_back(toolbar_action::Stop{});
    }
    tooltip(localizer, "tip-stop", shortcut_text(toolbar_action::Stop{}));
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button(shell::translate(localizer, "action-clear").c_str())) {
        panel.actions.emplace_back(toolbar_action::Clear{});
    }
    tooltip(localizer, "tip-clear", shortcut_text(toolbar_action::Clear{}));
    ImGui::SameLine();
    vertical_separator();
}

void show_phase_group(Panel& panel) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(shell::translate(panel.view.localizer, "label-phase").c_str());
    const struct {
        const char* label;
        std::int64_t pixels;
    } steps[] = {{"◀◀", -128}, {"◀", -16}, {"▶", 16}, {"▶▶", 128}};
    for (const auto& step : steps) {
        ImGui::SameLine();
        if (ImGui::SmallButton(step.label)) {
            panel.actions.emplace_back(toolbar_action::NudgePhase{step.pixels});
        }
        // The tooltip names the step with its sign, such as "+16" or "-128".
        tooltip(shell::translate_args(panel.view.localizer, "tip-phase",
                                      {{"pixels", fmt::format("{:+}", step.pixels)}}));
    }
    ImGui::SameLine();
    vertical_separator();
}

void show_slant_group(Panel& panel) {
    const ToolbarView& view = panel.view;
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(shell::translate(view.localizer, "label-slant").c_str());
    // Each slant button is placed on the same line before it is drawn. Its tooltip names its ppm
    // step with the sign.
    const auto slant_button = [&](const char* label, double ppm) {
        ImGui::SameLine();
        if (ImGui::SmallButton(label)) panel.actions.emplace_back(toolbar_action::NudgeSlant{ppm});
        tooltip(
            shell::translate_args(view.localizer, "tip-rate", {{"ppm", fmt::format("{:+}", ppm)}}));
    };
    slant_button("◀◀", -50.0);
    slant_button("◀", -5.0);

    ImGui::SameLine();
    // The readout compares against the detected format in the status view, not the format chosen
    // in the options.
    const std::string text = slant_readout(view.sample_rate, view.status.format, view.line_period);
    const ImVec2 corner = ImGui::GetCursorScreenPos();
    const ImVec2 cell(SLANT_READOUT_WIDTH * panel.layout.zoom, panel.layout.row_height);
    // A fixed-width dummy cell keeps the buttons after it from moving as the readout's text width
    // changes. The text is drawn over the cell, centred on whole pixels.
    ImGui::Dummy(cell);
    tooltip(view.localizer, "tip-rate-readout");
    const ImVec2 size = ImGui::CalcTextSize(text.c_str());
    ImGui::GetWindowDrawList()->AddText(ImVec2(std::floor(corner.x + (cell.x - size.x) / 2),
                                               std::floor(corner.y + (cell.y - size.y) / 2)),
                                        ImGui::GetColorU32(ImGuiCol_Text), text.c_str());

    slant_button("▶", 5.0);
    slant_button("▶▶", 50.0);
    ImGui::SameLine();
    vertical_separator();
}

void show_save_group(Panel& panel) {
    // Save is offered only once the chart has lines.
    ImGui::BeginDisabled(!panel.view.has_lines);
    if (ImGui::Button(shell::translate(panel.view.localizer, "action-save").c_str())) {
        panel.actions.emplace_back(toolbar_action::Save{});
    }
    tooltip(panel.view.localizer, "tip-save", shortcut_text(toolbar_action::Save{}));
    ImGui::EndDisabled();
}

// Each group is placed whole: it starts a new line when the rest of the line is narrower than
// the width it took last frame, which is kept in the window's storage under the group's id.
void show_toolbar_groups(Panel& panel, Frame& frame) {
    const struct {
        const char* id;
        void (*draw)(Panel&);
    } groups[] = {{"toolbar-format", show_format_group}, {"toolbar-options", show_option_group},
                  {"toolbar-run", show_run_group},       {"toolbar-phase", show_phase_group},
                  {"toolbar-slant", show_slant_group},   {"toolbar-save", show_save_group}};

    // The current window's storage, keyed by each group's ID, keeps the width the group took last
    // frame. Unknown IDs read as 0.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // The screen x where the window's content ends.
    const float right_edge = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // The screen x where the previous group ended.
    float line_end = 0.0F;
    bool first = true;
    for (const auto& group : groups) {
        const ImGuiID id = ImGui::GetID(group.id);
        const float remembered = storage->GetFloat(id, 0.0F);
        // Example: with a right edge at 1280, a previous group ending at 900 and spacing 8, 372
        // pixels are left. A group that took 400 last frame starts a new line. A remembered 0
        // always fits, so on the first frame every group joins one line.
        if (!first && right_edge - (line_end + spacing) >= remembered) ImGui::SameLine();
        first = false;

        ImGui::PushID(group.id);
        ImGui::BeginGroup();
        group.draw(panel);
        ImGui::EndGroup();
        ImGui::PopID();

        // After EndGroup the group counts as the last item, so its rectangle is the whole group's.
        const float used = ImGui::GetItemRectSize().x;
        line_end = ImGui::GetItemRectMax().x;
        // Only a changed width is stored and triggers an immediate repaint. Once the widths are
        // stable, frames stop asking for one.
        if (used != remembered) {
            storage->SetFloat(id, used);
            frame.request_repaint_after(std::chrono::milliseconds(0));
        }
    }
}

}  // namespace

std::string slant_readout(std::optional<double> sample_rate, std::optional<ChartFormat> format,
                          std::optional<double> line_period) {
    constexpr const char* none = "— ppm";
    if (!sample_rate || !format || !line_period) return none;
    // For example, 48000 Hz at 120 LPM gives a nominal 24000 samples per line.
    const double nominal = wefax::nominal_samples_per_line(*sample_rate, format->line_rate);
    // Written as `!(nominal > 0.0)` so that zero, negative and NaN all give the dash.
    if (!(nominal > 0.0)) return none;
    // Example: 24000.24 against a nominal 24000 is 0.24 / 24000 × 10^6 = +10 ppm.
    const double ppm = (*line_period - nominal) / nominal * 1000000.0;
    std::string text = fmt::format("{:+.0f} ppm", ppm);
    // A deviation too small to show is no deviation: never "-0".
    if (text.starts_with("-0 ")) text[0] = '+';
    return text;
}

std::vector<ToolbarAction> show_toolbar_panel(const ToolbarView& view, Frame& frame) {
    const float zoom = frame.zoom_factor();
    // The row height is rounded up so the readout cell covers whole pixels.
    const Layout layout{zoom, std::ceil(ImGui::GetFrameHeight())};
    Panel panel{.view = view, .layout = layout, .options = view.options, .actions = {}};
    ImGui::Dummy(ImVec2(0.0F, TOOLBAR_SPACING * zoom));
    show_toolbar_groups(panel, frame);
    ImGui::Dummy(ImVec2(0.0F, TOOLBAR_SPACING * zoom));
    // Below the groups comes the status row, with TOOLBAR_SPACING points (scaled by zoom) above,
    // between and below.
    show_status_indicators(view.status, zoom);
    ImGui::Dummy(ImVec2(0.0F, TOOLBAR_SPACING * zoom));
    return std::move(panel.actions);
}

}  // namespace app
