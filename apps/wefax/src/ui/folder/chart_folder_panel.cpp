/*
 * Shows a chart listing as a grid of fixed cells and turns this frame's keys and clicks into a
 * FolderChoice. In show, a hint replaces the grid when the listing is not Ready or is empty.
 * Otherwise the keys move the selection, the view scrolls once if asked, and only the rows the
 * list clipper reports are drawn. Last, the shelf is sized to what was in sight and the rows just
 * beyond are requested. Thumbnails are copies onto the window's pixels, not ImGui images, so they
 * are clipped here by hand. The selection is held as a file name, so it survives a new listing.
 */
#include "ui/folder/chart_folder_panel.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <ctime>

#include "gallery/thumbnail.hpp"
#include "wefax/model.hpp"

namespace app {
namespace {

constexpr ImU32 CELL_BACKGROUND = IM_COL32(32, 32, 32, 255);
constexpr ImU32 SELECTED_FRAME = IM_COL32(90, 160, 255, 255);
constexpr ImU32 HOVERED_FRAME = IM_COL32(120, 120, 120, 255);
constexpr ImU32 LABEL_COLOUR = IM_COL32(210, 210, 210, 255);
constexpr ImU32 DIM_COLOUR = IM_COL32(150, 150, 150, 255);
constexpr ImU32 HINT_COLOUR = IM_COL32(96, 96, 96, 255);

// The text centred in the rectangle, as the strip shows its hint.
void centred_text(ImDrawList* draw, ImVec2 top_left, ImVec2 size, float text_size,
                  const std::string& text, ImU32 colour) {
    // Measured without wrapping, so a text wider than the rectangle gets a negative offset and
    // overflows both sides equally.
    ImFont* font = ImGui::GetFont();
    const ImVec2 extent =
        font->CalcTextSizeA(text_size, FLT_MAX, 0.0F, text.c_str(), text.c_str() + text.size());
    const ImVec2 at(top_left.x + (size.x - extent.x) * 0.5F,
                    top_left.y + (size.y - extent.y) * 0.5F);
    draw->AddText(font, text_size, at, colour, text.c_str(), text.c_str() + text.size());
}

// The thumbnail centred in the square box at `box_min`, copied onto the window's pixels where it
// lies inside `clip`.
void copy_centred(const ShelvedThumbnail& shelved, ImVec2 box_min, float box, const ImVec4& clip,
                  Frame& frame) {
    // Take a 160 x 40 thumbnail in a 160 box at (8, 8): x0 = 8 and y0 = 8 + (160 - 40) / 2 = 68.
    // Flooring keeps the copy on whole pixels.
    const auto x0 = static_cast<std::int64_t>(
        std::floor(box_min.x + (box - static_cast<float>(shelved.width)) * 0.5F));
    const auto y0 = static_cast<std::int64_t>(
        std::floor(box_min.y + (box - static_cast<float>(shelved.height)) * 0.5F));
    // The clip's minimum is rounded up and its maximum down, so only pixels wholly inside it are
    // written. Signed 64-bit values keep a box above or left of the view from wrapping.
    const std::int64_t from_x = std::max(x0, static_cast<std::int64_t>(std::ceil(clip.x)));
    const std::int64_t from_y = std::max(y0, static_cast<std::int64_t>(std::ceil(clip.y)));
    const std::int64_t to_x =
        std::min(x0 + std::int64_t{shelved.width}, static_cast<std::int64_t>(std::floor(clip.z)));
    const std::int64_t to_y =
        std::min(y0 + std::int64_t{shelved.height}, static_cast<std::int64_t>(std::floor(clip.w)));
    if (from_x >= to_x || from_y >= to_y) return;
    // The source offset skips whatever the clip cut off at the top and left. For example, y0 = -30
    // under a clip starting at 0 copies from texture row 30 to window row 0.
    frame.copy_to_window(TextureCopy{
        .texture = shelved.texture.get(),
        .x = static_cast<std::uint32_t>(from_x - x0),
        .y = static_cast<std::uint32_t>(from_y - y0),
        .width = static_cast<std::uint32_t>(to_x - from_x),
        .height = static_cast<std::uint32_t>(to_y - from_y),
        .to_x = static_cast<std::int32_t>(from_x),
        .to_y = static_cast<std::int32_t>(from_y),
    });
}

// A linear search returning the first match. show calls it every frame while a name is selected.
std::optional<std::size_t> find_entry(const ChartListing& listing, std::string_view file_name) {
    for (std::size_t i = 0; i < listing.entries.size(); ++i) {
        if (listing.entries[i].key.file_name == file_name) return i;
    }
    return std::nullopt;
}

}  // namespace

// In a 4-entry list, index 3 with offset 5 gives clamp(8, 0, 3) = 3, and index 0 with offset -1
// gives 0. An empty listing returns early through find_entry, so the clamp never sees last = -1.
std::optional<std::size_t> step_in_listing(const ChartListing& listing, std::string_view file_name,
                                           std::ptrdiff_t offset) {
    const std::optional<std::size_t> at = find_entry(listing, file_name);
    if (!at) return std::nullopt;
    const auto last = static_cast<std::ptrdiff_t>(listing.entries.size()) - 1;
    return static_cast<std::size_t>(
        std::clamp(static_cast<std::ptrdiff_t>(*at) + offset, std::ptrdiff_t{0}, last));
}

std::string chart_time_text(const ChartEntry& entry) {
    std::tm local{};
    // The time is converted in the process's local time zone (TZ). A failed conversion gives an
    // empty string.
    if (::localtime_r(&entry.time, &local) == nullptr) return {};
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S", &local);
    return text.data();
}

std::string chart_format_text(const shell::Localizer& localizer, const ChartEntry& entry) {
    // A chart without a parsed name shows its file name. Only a Partial kind appends the mark.
    if (!entry.name) return entry.key.file_name;
    std::string text = fmt::format("IOC {} / {} LPM", wefax::ioc_value(entry.name->format.ioc),
                                   wefax::lines_per_minute(entry.name->format.line_rate));
    if (entry.name->kind == ChartKind::Partial) {
        text += fmt::format(" · {}", shell::translate(localizer, "label-chart-partial"));
    }
    return text;
}

// The name need not be listed yet. The scroll request is consumed by the next show, and dropped
// there if that name is not found.
void ChartFolderPanel::select(std::string file_name) {
    selected_ = std::move(file_name);
    scroll_to_selected_ = true;
}

FolderChoice ChartFolderPanel::show(const FolderPanelView& view, Frame& frame) {
    FolderChoice choice;
    const ChartListing& listing = view.listing;
    const ImVec2 top_left = ImGui::GetCursorScreenPos();
    const ImVec2 area = ImGui::GetContentRegionAvail();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float zoom = frame.zoom_factor();

    // The hint path returns before the keys are read, so key presses in that frame are ignored,
    // nothing is wanted and selected_ is left as it was.
    std::optional<std::string> hint;
    switch (listing.state) {
        case ChartListing::State::Reading:
            hint = shell::translate(view.localizer, "hint-folder-reading");
            break;
        case ChartListing::State::Missing:
            hint = shell::translate_args(view.localizer, "hint-folder-missing",
                                         {{"folder", std::string(view.folder)}});
            break;
        case ChartListing::State::Failed:
            hint = shell::translate_args(
                view.localizer, "error-folder-unreadable",
                {{"folder", std::string(view.folder)}, {"reason", listing.error}});
            break;
        case ChartListing::State::Ready:
            if (listing.entries.empty()) {
                hint = shell::translate_args(view.localizer, "hint-folder-empty",
                                             {{"folder", std::string(view.folder)}});
            }
            break;
    }
    if (hint) {
        // The hint is recorded in the frame's texts as well as drawn.
        frame.use_text(*hint);
        centred_text(draw, top_left, area, 16.0F * zoom, *hint, HINT_COLOUR);
        return choice;
    }

    const std::size_t count = listing.entries.size();
    // An index rather than an optional: GCC 12 sees the optional's value as maybe unset.
    constexpr std::size_t NONE = SIZE_MAX;
    // A selected_ name that is no longer listed becomes NONE here, while selected_ itself is kept.
    std::size_t selected = selected_ ? find_entry(listing, *selected_).value_or(NONE) : NONE;

    // Cells: the thumbnail's box, then two lines of text, all in ImGui's pixels.
    // The thumbnails are copied one to one onto the window's pixels, whatever the zoom: with
    // software rendering a scaled, blended picture costs many times a copy, and a new one changes
    // only the pixels it lands on.
    const auto box = static_cast<float>(THUMBNAIL_SIZE);
    const float pad = 8.0F * zoom;
    const float line = ImGui::GetTextLineHeight();
    const float cell_w = box + 2.0F * pad;
    const float cell_h = box + 2.0F * line + 2.0F * pad;
    const float scrollbar = ImGui::GetStyle().ScrollbarSize;
    // For example, a 160 box with pad 8 gives 176-pixel cells. With ImGui's default 14-pixel
    // scrollbar, (1280 - 14) / 176 floors to 7 columns. Both max calls keep at least one column
    // and avoid dividing by zero.
    const auto columns = static_cast<std::size_t>(
        std::max(1.0F, std::floor((area.x - scrollbar) / std::max(cell_w, 1.0F))));
    columns_ = columns;
    // Ceiling division: 5000 charts in 7 columns make 715 rows, the last one holding 2.
    const std::size_t rows = (count + columns - 1) / columns;

    // The keys move the selection within the grid; Enter opens it.
    for (const KeyPress& key : frame.key_presses) {
        if (key.ctrl) continue;
        std::ptrdiff_t step = 0;
        switch (key.key) {
            case Key::Left:
                step = -1;
                break;
            case Key::Right:
                step = 1;
                break;
            case Key::Up:
                step = -static_cast<std::ptrdiff_t>(columns);
                break;
            case Key::Down:
                step = static_cast<std::ptrdiff_t>(columns);
                break;
            // Enter opens the selection as the earlier keys of the same frame left it. With
            // nothing selected it does nothing.
            case Key::Enter:
                if (selected != NONE) choice.open = selected;
                continue;
            default:
                continue;
        }
        // count is at least 1 here, because an empty listing returned with its hint, so the
        // clamp's range is valid. In 7 columns, Down from 3 goes to 10, Up from 3 clamps to 0, and
        // Right from 6 goes to 7, the next row's first cell.
        const auto last = static_cast<std::ptrdiff_t>(count) - 1;
        // Any key from no selection starts at the newest chart.
        const std::ptrdiff_t to =
            selected != NONE
                ? std::clamp(static_cast<std::ptrdiff_t>(selected) + step, std::ptrdiff_t{0}, last)
                : 0;
        selected = static_cast<std::size_t>(to);
        selected_ = listing.entries[selected].key.file_name;
        scroll_to_selected_ = true;
    }

    ImGui::BeginChild("charts", area, false, ImGuiWindowFlags_NoBackground);
    // The view scrolls only as far as needed: a row above it is brought to the top and a row below
    // it to the bottom. row_top counts from row 0 of the child's content, so row 40 with 216-pixel
    // cells is at 8640.
    if (scroll_to_selected_ && selected != NONE) {
        const float row_top = static_cast<float>(selected / columns) * cell_h;
        const float height = ImGui::GetWindowHeight();
        if (row_top < ImGui::GetScrollY()) ImGui::SetScrollY(row_top);
        if (row_top + cell_h > ImGui::GetScrollY() + height) {
            ImGui::SetScrollY(row_top + cell_h - height);
        }
    }
    // The request is cleared even with nothing selected, so an unlisted select() never scrolls
    // later.
    scroll_to_selected_ = false;

    // The child has its own draw list and clip rectangle. Drawing on the outer one would ignore
    // the child's scrolling clip.
    draw = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // The grid's visible part: copies are not clipped by ImGui, so they are cut to it here.
    const ImVec4 clip(draw->GetClipRectMin().x, draw->GetClipRectMin().y, draw->GetClipRectMax().x,
                      draw->GetClipRectMax().y);
    // These start inverted so the min and max over the clipper's steps give the span of rows
    // drawn. If nothing is drawn they stay inverted and the sizing and read-ahead below are
    // skipped.
    int shown_from = static_cast<int>(rows);
    int shown_to = 0;
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(rows), cell_h);
    while (clipper.Step()) {
        for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
            for (std::size_t column = 0; column < columns; ++column) {
                const std::size_t index = static_cast<std::size_t>(row) * columns + column;
                // Only the last row can be partly filled.
                if (index >= count) break;
                const ChartEntry& entry = listing.entries[index];
                const ImVec2 cell(origin.x + static_cast<float>(column) * cell_w,
                                  origin.y + static_cast<float>(row) * cell_h);
                ImGui::SetCursorScreenPos(cell);
                ImGui::PushID(static_cast<int>(index));
                // The button covers the whole cell, so a click on the text or padding also selects
                // and opens in that same frame.
                if (ImGui::InvisibleButton("chart", ImVec2(cell_w, cell_h))) {
                    selected = index;
                    selected_ = entry.key.file_name;
                    choice.open = index;
                }
                const bool hovered = ImGui::IsItemHovered();
                ImGui::PopID();

                const ImVec2 box_min(cell.x + pad, cell.y + pad);
                const ImVec2 box_max(box_min.x + box, box_min.y + box);
                // The shelf gives three cases. No entry means the thumbnail is not made yet, so it
                // is wanted. An entry without a texture is an unreadable file, so it gets a label.
                // An entry with a texture is copied.
                const ShelvedThumbnail* shelved = thumbnails_.find(entry.key);
                if (shelved != nullptr && shelved->texture) {
                    copy_centred(*shelved, box_min, box, clip, frame);
                } else {
                    // Drawn over the window's pixels, so never under a copied thumbnail.
                    draw->AddRectFilled(box_min, box_max, CELL_BACKGROUND);
                }
                if (shelved != nullptr) {
                    if (!shelved->texture) {
                        centred_text(draw, box_min, ImVec2(box, box), ImGui::GetFontSize(),
                                     shell::translate(view.localizer, "label-chart-unreadable"),
                                     DIM_COLOUR);
                    }
                } else {
                    // Rows go top to bottom and cells left to right, so wanted keys come in
                    // listing order, newest first. The read-ahead keys are appended after them.
                    choice.wanted.push_back(entry.key);
                }
                if (selected == index || hovered) {
                    draw->AddRect(ImVec2(box_min.x - 2.0F, box_min.y - 2.0F),
                                  ImVec2(box_max.x + 2.0F, box_max.y + 2.0F),
                                  selected == index ? SELECTED_FRAME : HOVERED_FRAME, 0.0F, 0,
                                  2.0F);
                }
                const std::string time = chart_time_text(entry);
                const std::string format = chart_format_text(view.localizer, entry);
                if (!entry.name) frame.use_text(format);
                // This per-cell clip (shadowing the grid's) stops text half a pad short of the
                // next cell, so long file names are cut rather than overlapping.
                const ImVec4 clip(cell.x, cell.y, cell.x + cell_w - pad * 0.5F, cell.y + cell_h);
                ImFont* font = ImGui::GetFont();
                const float size = ImGui::GetFontSize();
                draw->AddText(font, size, ImVec2(box_min.x, box_max.y + pad * 0.5F), LABEL_COLOUR,
                              time.c_str(), time.c_str() + time.size(), 0.0F, &clip);
                draw->AddText(font, size, ImVec2(box_min.x, box_max.y + pad * 0.5F + line),
                              DIM_COLOUR, format.c_str(), format.c_str() + format.size(), 0.0F,
                              &clip);
            }
            // Putting the cursor at the row's end keeps the clipper's layout at cell_h per row, so
            // the scroll height stays rows times cell_h.
            ImGui::SetCursorScreenPos(
                ImVec2(origin.x, origin.y + static_cast<float>(row + 1) * cell_h));
        }
        shown_from = std::min(shown_from, clipper.DisplayStart);
        shown_to = std::max(shown_to, clipper.DisplayEnd);
    }
    clipper.End();
    ImGui::EndChild();
    // Twice the cells in sight and the rows read ahead: scrolling back and forth a screen costs
    // no reading, and a small window holds little.
    if (shown_from < shown_to) {
        // The span drawn plus the two read-ahead rows, in whole rows. For example, 3 rows in 7
        // columns give (3 + 2) x 7 = 35, and the capacity becomes 70 unless
        // THUMBNAIL_SHELF_CAPACITY is larger.
        const auto in_sight = static_cast<std::size_t>(shown_to - shown_from + 2) * columns;
        thumbnails_.set_capacity(std::max(THUMBNAIL_SHELF_CAPACITY, 2 * in_sight));
    }
    // A row each way beyond the screen is read next.
    if (shown_from < shown_to) {
        // The row below the view is requested before the row above it. A row outside the grid is
        // skipped, such as the one above row 0.
        for (const int row : {shown_to, shown_from - 1}) {
            if (row < 0 || static_cast<std::size_t>(row) >= rows) continue;
            for (std::size_t column = 0; column < columns; ++column) {
                const std::size_t index = static_cast<std::size_t>(row) * columns + column;
                // Keys already on the shelf, unreadable ones included, are not asked for again.
                if (index < count && thumbnails_.find(listing.entries[index].key) == nullptr) {
                    choice.wanted.push_back(listing.entries[index].key);
                }
            }
        }
    }
    return choice;
}

}  // namespace app
