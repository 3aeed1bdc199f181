#include "ui/view/toolbar.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cmath>

#include "main/app.hpp"
#include "main/chart_saving.hpp"
#include "platform/window.hpp"
#include "ui/view/status_indicators.hpp"
#include "worker/lifecycle.hpp"
#include "worker/session_control.hpp"

namespace app {
namespace {

void vertical_separator() { ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical); }

void show_ioc_choices(wefax::Ioc& ioc, bool& changed) {
    for (const wefax::Ioc choice : {wefax::Ioc::Ioc576, wefax::Ioc::Ioc288}) {
        const auto label = fmt::format("IOC {}", wefax::ioc_value(choice));
        if (ImGui::Selectable(label.c_str(), ioc == choice) && ioc != choice) {
            ioc = choice;
            changed = true;
        }
    }
}

void show_lpm_choices(wefax::LineRate& rate, bool& changed) {
    for (const wefax::LineRate choice : wefax::ALL_LINE_RATES) {
        const auto label = fmt::format("{} LPM", wefax::lines_per_minute(choice));
        if (ImGui::Selectable(label.c_str(), rate == choice) && rate != choice) {
            rate = choice;
            changed = true;
        }
    }
}

struct Layout {
    float zoom;
    float row_height;
};

void show_format_group(WefaxApp& app, const Layout& layout) {
    bool changed = false;
    ImGui::SetNextItemWidth(IOC_COMBO_WIDTH * layout.zoom);
    const auto ioc_text = fmt::format("IOC {}", wefax::ioc_value(app.reception.ioc));
    if (ImGui::BeginCombo("##ioc", ioc_text.c_str())) {
        show_ioc_choices(app.reception.ioc, changed);
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    ImGui::SetNextItemWidth(LPM_COMBO_WIDTH * layout.zoom);
    const auto lpm_text = fmt::format("{} LPM", wefax::lines_per_minute(app.reception.line_rate));
    if (ImGui::BeginCombo("##lpm", lpm_text.c_str())) {
        show_lpm_choices(app.reception.line_rate, changed);
        ImGui::EndCombo();
    }
    if (changed) push_session_settings(app.audio_state, app.reception);
    ImGui::SameLine();
    vertical_separator();
}

void show_option_group(WefaxApp& app, const Layout&) {
    bool changed = false;
    const struct {
        const char* key;
        bool ReceptionOptions::*option;
    } options[] = {{"action-auto-start", &ReceptionOptions::auto_start},
                   {"action-auto-stop", &ReceptionOptions::auto_stop},
                   {"action-slant", &ReceptionOptions::slant_tracking},
                   {"action-invert", &ReceptionOptions::inverted}};
    bool first = true;
    for (const auto& option : options) {
        if (!first) ImGui::SameLine();
        first = false;
        const auto label = shell::translate(app.localizer, option.key);
        ImGui::PushID(option.key);
        changed |= ImGui::Checkbox(label.c_str(), &(app.reception.*option.option));
        ImGui::PopID();
    }
    if (changed) push_session_settings(app.audio_state, app.reception);
    ImGui::SameLine();
    vertical_separator();
}

void show_run_group(WefaxApp& app, const Layout&) {
    AudioState& audio = app.audio_state;
    if (ImGui::Button(shell::translate(app.localizer, "action-start").c_str())) {
        // The format shown must reach the session before the request that uses it.
        push_session_settings(audio, app.reception);
        app.chart_strip.clear();
        request_start(audio);
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(!is_receiving_state(audio.status.state));
    if (ImGui::Button(shell::translate(app.localizer, "action-stop").c_str())) {
        request_stop(audio);
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button(shell::translate(app.localizer, "action-clear").c_str())) {
        request_clear(audio);
        app.chart_strip.clear();
        app.detected_format.ioc = wefax::IOC_NONE_BYTE;
    }
    ImGui::SameLine();
    vertical_separator();
}

void show_phase_group(WefaxApp& app, const Layout&) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(shell::translate(app.localizer, "label-phase").c_str());
    const struct {
        const char* label;
        std::int64_t pixels;
    } steps[] = {{"◀◀", -128}, {"◀", -16}, {"▶", 16}, {"▶▶", 128}};
    for (const auto& step : steps) {
        ImGui::SameLine();
        if (ImGui::SmallButton(step.label)) nudge_phase(app.audio_state, step.pixels);
    }
    ImGui::SameLine();
    vertical_separator();
}

std::optional<double> input_sample_rate(const AudioState& audio) {
    if (audio.capture_stream) return static_cast<double>(audio.capture_stream->sample_rate);
    if (audio.file_worker) return static_cast<double>(audio.file_worker->sample_rate);
    return std::nullopt;
}

void show_slant_group(WefaxApp& app, const Layout& layout) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(shell::translate(app.localizer, "label-slant").c_str());
    const auto slant_button = [&](const char* label, double ppm) {
        ImGui::SameLine();
        if (ImGui::SmallButton(label)) nudge_slant(app.audio_state, ppm);
    };
    slant_button("◀◀", -50.0);
    slant_button("◀", -5.0);

    ImGui::SameLine();
    const std::string text =
        slant_readout(input_sample_rate(app.audio_state), app.detected_format.ioc,
                      app.detected_format.lpm_index, app.audio_state.status.line_period);
    const ImVec2 corner = ImGui::GetCursorScreenPos();
    const ImVec2 cell(SLANT_READOUT_WIDTH * layout.zoom, layout.row_height);
    ImGui::Dummy(cell);
    const ImVec2 size = ImGui::CalcTextSize(text.c_str());
    ImGui::GetWindowDrawList()->AddText(ImVec2(std::floor(corner.x + (cell.x - size.x) / 2),
                                               std::floor(corner.y + (cell.y - size.y) / 2)),
                                        ImGui::GetColorU32(ImGuiCol_Text), text.c_str());

    slant_button("▶", 5.0);
    slant_button("▶▶", 50.0);
    ImGui::SameLine();
    vertical_separator();
}

void show_save_group(WefaxApp& app, const Layout&) {
    ImGui::BeginDisabled(app.chart_strip.line_count == 0);
    if (ImGui::Button(shell::translate(app.localizer, "action-save").c_str())) {
        request_save_chart(app);
    }
    ImGui::EndDisabled();
}

// Each group is placed whole: it starts a new line when the rest of the line is narrower than
// the width it took last frame, which is kept in the window's storage under the group's id.
void show_toolbar_groups(WefaxApp& app, Frame& frame, const Layout& layout) {
    const struct {
        const char* id;
        void (*draw)(WefaxApp&, const Layout&);
    } groups[] = {{"toolbar-format", show_format_group}, {"toolbar-options", show_option_group},
                  {"toolbar-run", show_run_group},       {"toolbar-phase", show_phase_group},
                  {"toolbar-slant", show_slant_group},   {"toolbar-save", show_save_group}};

    ImGuiStorage* storage = ImGui::GetStateStorage();
    const float right_edge = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    float line_end = 0.0F;
    bool first = true;
    for (const auto& group : groups) {
        const ImGuiID id = ImGui::GetID(group.id);
        const float remembered = storage->GetFloat(id, 0.0F);
        if (!first && right_edge - (line_end + spacing) >= remembered) ImGui::SameLine();
        first = false;

        ImGui::PushID(group.id);
        ImGui::BeginGroup();
        group.draw(app, layout);
        ImGui::EndGroup();
        ImGui::PopID();

        const float used = ImGui::GetItemRectSize().x;
        line_end = ImGui::GetItemRectMax().x;
        if (used != remembered) {
            storage->SetFloat(id, used);
            frame.request_repaint_after(std::chrono::milliseconds(0));
        }
    }
}

}  // namespace

std::string slant_readout(std::optional<double> sample_rate, std::uint8_t ioc,
                          std::uint8_t lpm_index, std::optional<double> line_period) {
    constexpr const char* none = "— ppm";
    if (!sample_rate || ioc == wefax::IOC_NONE_BYTE || !line_period) return none;
    const double lines = wefax::LINES_PER_MINUTE[lpm_index % wefax::LINES_PER_MINUTE.size()];
    const double nominal = *sample_rate * 60.0 / lines;
    if (!(nominal > 0.0)) return none;
    const double ppm = (*line_period - nominal) / nominal * 1000000.0;
    std::string text = fmt::format("{:+.0f} ppm", ppm);
    // A deviation too small to show is no deviation: never "-0".
    if (text.starts_with("-0 ")) text[0] = '+';
    return text;
}

void show_menu_bar_panel(std::span<const Menu> menus, std::optional<MenuAction>& slot) {
    std::optional<MenuAction> chosen;
    show_menu_bar(menus, chosen);
    slot = std::move(chosen);
}

void show_toolbar_panel(WefaxApp& app, Frame& frame) {
    const float zoom = frame.zoom_factor();
    const Layout layout{zoom, std::ceil(ImGui::GetFrameHeight())};
    ImGui::Dummy(ImVec2(0.0F, TOOLBAR_SPACING * zoom));
    show_toolbar_groups(app, frame, layout);
    ImGui::Dummy(ImVec2(0.0F, TOOLBAR_SPACING * zoom));
    show_status_indicators(app, zoom);
    ImGui::Dummy(ImVec2(0.0F, TOOLBAR_SPACING * zoom));
}

}  // namespace app
