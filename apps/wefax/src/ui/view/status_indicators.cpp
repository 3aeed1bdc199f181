/*
 * Draws the status row from a StatusView: a message on the left, then optionally signal and APT
 * meters, an optional tuning offset, and a coloured state label, each group set off by a vertical
 * separator. layout_status_row measures the width of every item right of the message before
 * anything is drawn, and show_status_indicators then submits the items left to right in the same
 * order it summed them. Meters are dropped when they lack room, the message clips to what remains,
 * and the tone and state lookups fall back to entry 0 for indices beyond their tables.
 */
#include "ui/view/status_indicators.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <ostream>

#include "shared/snapshot_data.hpp"
#include "wefax/model.hpp"

namespace app {
namespace {

// Maps 0..255 channels to ImGui's 0..1 floats, always opaque.
ImVec4 to_imgui(Rgb color) { return {color.r / 255.0F, color.g / 255.0F, color.b / 255.0F, 1.0F}; }

void vertical_separator() { ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical); }

}  // namespace

std::ostream& operator<<(std::ostream& out, const StatusMessage& message) {
    return out << message.text;
}

const ToneStyle& tone_style(StatusTone tone) {
    const auto index = static_cast<std::size_t>(tone);
    // A tone past the table's end uses the first style.
    return STATUS_TONE_STYLES[index < STATUS_TONE_STYLES.size() ? index : 0];
}

std::string shown_status_message(std::string_view text, StatusTone tone) {
    std::string shown(tone_style(tone).mark);
    shown += text;
    return shown;
}

const StateStyle& state_style(std::uint64_t state) {
    return STATE_COLORS[state < STATE_COLORS.size() ? state : 0];
}

std::string state_label_text(const shell::Localizer& localizer, std::uint64_t state,
                             std::uint64_t lines, std::optional<ChartFormat> detected) {
    std::string state_text = shell::translate(localizer, state_style(state).key);
    if (!detected) return state_text;
    const std::string format = fmt::format("IOC {} / {} LPM", wefax::ioc_value(detected->ioc),
                                           wefax::lines_per_minute(detected->line_rate));
    // The line count is added only for states that show lines and only once a line has arrived;
    // otherwise the text carries the state and format alone.
    const bool counting = state_shows_lines(state) && lines > 0;
    if (!counting) {
        return shell::translate_args(localizer, "state-with-format",
                                     {{"state", state_text}, {"format", format}});
    }
    return shell::translate_args(localizer, "state-with-lines",
                                 {{"state", state_text}, {"format", format}, {"lines", lines}});
}

std::string tuning_label_text(const shell::Localizer& localizer, double offset) {
    // The "+" format spec makes a positive offset show with a plus sign.
    return shell::translate_args(localizer, "label-tuned",
                                 {{"offset", fmt::format("{:+}", shown_tuning_offset(offset))}});
}

// Takes the strongest of levels 1 to 3, skipping NaN; level 0 belongs to the signal meter. All NaN
// or all negative gives 0, and the result is capped at 1.
float apt_meter_fraction(const std::array<float, 4>& levels) {
    float strongest = 0.0F;
    for (std::size_t i = 1; i < 4; ++i) {
        if (!std::isnan(levels[i])) strongest = std::max(strongest, levels[i]);
    }
    return std::min(1.0F, strongest);
}

float signal_meter_fraction(const std::array<float, 4>& levels) {
    // NaN shows as an empty meter; other values are clamped to 0..1.
    if (std::isnan(levels[0])) return 0.0F;
    return std::clamp(levels[0], 0.0F, 1.0F);
}

std::string signal_meter_text(float fraction) {
    // Truncates, so 0.999 reads "99%".
    return fmt::format("{}%", static_cast<int>(fraction * 100.0F));
}

void show_status_message(const StatusView& view) {
    ImGui::AlignTextToFramePadding();
    if (!view.message) {
        // An empty item still advances the row as a message would.
        ImGui::TextUnformatted("");
        return;
    }
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(tone_style(view.message_tone).color));
    const std::string shown = shown_status_message(*view.message, view.message_tone);
    ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
    ImGui::PopStyleColor();
}

// Worked example: available 800, state 100, signal label 50, APT label 30, spacing 8, separator 1,
// meter 120, minimum 40, no tuning gives with_meters 238 and room 561, so each meter gets 120 and
// the message 322; at available 300 the room is 61, below 80, so the meters go and the message
// gets 300 - 117 = 183.
StatusRowLayout layout_status_row(float available, const StatusRowItems& items) {
    constexpr float MIN_MESSAGE = 1.0F;
    // ... | tuning | separator | state: one label and one separator more, each after a gap.
    const float tuning =
        items.tuning > 0.0F ? items.tuning + items.separator + 2 * items.spacing : 0.0F;
    // message | separator | signal label, meter | APT label, meter | separator | state
    const float with_meters = items.state + 2 * items.separator + 7 * items.spacing +
                              items.signal_label + items.apt_label + tuning;
    const float room = available - MIN_MESSAGE - with_meters;
    // A meter width of 0 turns the meters off whatever the room; otherwise both meters need at
    // least their minimum.
    if (items.meter > 0.0F && room >= 2 * items.min_meter) {
        const float meter = std::min(items.meter, room / 2);
        return {available - with_meters - 2 * meter, meter};
    }
    // message | separator | state
    const float without = items.state + items.separator + 2 * items.spacing + tuning;
    // The message never shrinks below one pixel, even when the state label alone overflows.
    return {std::max(MIN_MESSAGE, available - without), 0.0F};
}

// Laid out from the right end of the row: the items right of the message are measured first,
// the message takes what is left and is clipped to it. In a narrow window the meters give way
// before the state label does.
void show_status_indicators(const StatusView& view, float zoom) {
    const float row_height = ImGui::GetFrameHeight();

    const std::string state_text =
        state_label_text(view.localizer, view.state, view.lines, view.format);
    const std::string apt_label = shell::translate(view.localizer, "label-apt");
    const std::string signal_label = shell::translate(view.localizer, "label-signal");
    const std::string tuning_text =
        view.tuning_offset ? tuning_label_text(view.localizer, *view.tuning_offset) : "";
    const StatusRowLayout layout = layout_status_row(
        ImGui::GetContentRegionAvail().x,
        StatusRowItems{
            .state = ImGui::CalcTextSize(state_text.c_str()).x,
            .tuning = view.tuning_offset ? ImGui::CalcTextSize(tuning_text.c_str()).x : 0.0F,
            .signal_label = ImGui::CalcTextSize(signal_label.c_str()).x,
            .apt_label = ImGui::CalcTextSize(apt_label.c_str()).x,
            .spacing = ImGui::GetStyle().ItemSpacing.x,
            .separator = 1.0F,
            .meter = METER_WIDTH * zoom,
            .min_meter = METER_MIN_WIDTH * zoom});

    // The child's fixed width clips a long message instead of pushing the items to its right.
    ImGui::BeginChild("status-message", ImVec2(layout.message, row_height), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                          ImGuiWindowFlags_NoBackground);
    show_status_message(view);
    ImGui::EndChild();

    // These items must be drawn in the order and with the widths layout_status_row summed, or the
    // state label will not end at the row's right edge.
    if (layout.meter > 0.0F) {
        ImGui::SameLine();
        vertical_separator();
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(signal_label.c_str());
        ImGui::SameLine();
        const float signal = signal_meter_fraction(view.levels);
        ImGui::ProgressBar(signal, ImVec2(layout.meter, 0.0F), signal_meter_text(signal).c_str());
        ImGui::SameLine();
        ImGui::TextUnformatted(apt_label.c_str());
        ImGui::SameLine();
        // The APT bar gets an empty overlay instead of ImGui's default percentage text.
        ImGui::ProgressBar(apt_meter_fraction(view.levels), ImVec2(layout.meter, 0.0F), "");
    }
    if (view.tuning_offset) {
        ImGui::SameLine();
        vertical_separator();
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(tuning_text.c_str());
    }
    ImGui::SameLine();
    vertical_separator();
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(state_style(view.state).color));
    ImGui::TextUnformatted(state_text.c_str());
    ImGui::PopStyleColor();
}

}  // namespace app
