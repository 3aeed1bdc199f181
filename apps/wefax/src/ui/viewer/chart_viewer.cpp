/*
 * Shows either the chart being received or an opened still chart in a panel that can be zoomed,
 * panned and turned in quarter turns. Each frame, show_chart_viewer places the view with the
 * panel's current size, lets the frame's input act on it, and places it again after any turn. It
 * then redraws only the texture rows that changed and copies the texture to the window. Offsets
 * are in panel pixels of the scaled chart: `along` runs with the lines and `across` along a line.
 * The texture is a ring along: view row r sits in slot r mod panel length, so scrolling only
 * redraws the rows that come into view. While lines arrive, `follow_` keeps the newest line in
 * view.
 */
#include "ui/viewer/chart_viewer.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace app {
namespace {

// At most this many rows go to the texture per write.
constexpr std::int64_t DRAW_CHUNK_ROWS = 64;

// One texel per window pixel: nothing to filter.
constexpr TextureOptions VIEWER_SAMPLING{.magnification = TextureFilter::Nearest,
                                         .minification = TextureFilter::Nearest};

// A modulo that is always in [0, length), such as ring(-3, 10) = 7. `length` must be above zero.
std::int64_t ring(std::int64_t at, std::int64_t length) {
    const std::int64_t m = at % length;
    return m < 0 ? m + length : m;
}

// The chart pixels (or lines) [first, end) that panel pixel `k` shows at `scale`, out of
// `count`: the nearest one when zoomed in, all it covers when zoomed out. Empty outside the chart.
struct Span {
    std::uint64_t first = 0, end = 0;
};

// Zoomed in, panel pixel k shows the chart pixel under its centre: at scale 2, k = 5 gives
// floor(5.5 / 2) = 2. Zoomed out, it covers [floor(k / s), floor((k + 1) / s)), and at least one
// pixel: at scale 0.5, k = 3 gives [6, 8).
Span covered(std::int64_t k, double scale, std::uint64_t count) {
    if (k < 0) return {};
    const auto kd = static_cast<double>(k);
    double first = 0.0;
    double end = 0.0;
    if (scale >= 1.0) {
        first = std::floor((kd + 0.5) / scale);
        end = first + 1.0;
    } else {
        first = std::floor(kd / scale);
        end = std::max(std::floor((kd + 1.0) / scale), first + 1.0);
    }
    const auto limit = static_cast<double>(count);
    // Past the chart the span is {count, count}, so callers test `first >= count` to detect the
    // end.
    if (first >= limit) return {count, count};
    // The end is cut at `count`, so the last panel pixel only averages the chart pixels that
    // exist.
    return {static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(std::min(end, limit))};
}

// The panel pixels the chart's `count` pixels (or lines) take at `scale`.
std::int64_t extent(std::uint64_t count, double scale) {
    // Adjusts the estimate until e is the first panel pixel that shows nothing. Example: 3 lines
    // at scale 2 gives an estimate of 6; covered(5) starts at 2 < 3 and covered(6) at 3, so e = 6.
    auto e = static_cast<std::int64_t>(std::ceil(static_cast<double>(count) * scale));
    while (e > 0 && covered(e - 1, scale, count).first >= count) --e;
    while (covered(e, scale, count).first < count) ++e;
    return e;
}

// The first panel row (along) that shows any of the lines from `line` on.
std::int64_t first_row_reaching(std::uint64_t line, double scale, std::uint64_t count) {
    // Starts one row before the estimate, moves back while the previous row still reaches `line`,
    // then forward past rows that end at or before it, stopping at the chart's end.
    auto k = std::max<std::int64_t>(
        static_cast<std::int64_t>(std::floor(static_cast<double>(line) * scale)) - 1, 0);
    while (k > 0 && covered(k - 1, scale, count).end > line) --k;
    while (covered(k, scale, count).end <= line && covered(k, scale, count).first < count) ++k;
    return k;
}

}  // namespace

// A null texture factory leaves draw with nothing to do.
ChartViewer::ChartViewer(TextureFactory* textures, ChartRotation rotation)
    : textures_(textures), rotation_(rotation) {}

void ChartViewer::show_still(std::uint32_t width, std::vector<std::uint8_t> grey_rows,
                             std::string title) {
    // A trailing partial line is dropped: 1000 bytes at width 300 keep 900, or 3 lines. With width
    // 0 the bytes stay, but source counts no lines.
    if (width != 0) grey_rows.resize(grey_rows.size() / width * width);
    still_ = Still{width, std::move(grey_rows), std::move(title)};
    // A new generation makes draw repaint the whole panel even when the new still has the same
    // size.
    ++still_generation_;
    scale_.reset();
    along_offset_ = 0;
    follow_ = false;  // a still chart opens at its first line
}

void ChartViewer::show_current() {
    if (!still_) return;
    still_.reset();
    // Back to the live chart, fitted and following.
    fit();
}

const std::string& ChartViewer::still_title() const {
    // A static empty string, so the returned reference stays valid when no still is shown.
    static const std::string none;
    return still_ ? still_->title : none;
}

void ChartViewer::set_rotation(ChartRotation rotation) {
    // Choosing the current rotation again keeps the zoom and position.
    if (rotation == rotation_) return;
    rotation_ = rotation;
    scale_.reset();
    along_offset_ = 0;
    follow_ = !still_;
}

ChartViewer::Source ChartViewer::source(const ChartStrip& current) const {
    if (still_) {
        // A still chart's line count follows from its size, and width 0 counts as no lines.
        const std::uint64_t lines = still_->width == 0 ? 0 : still_->pixels.size() / still_->width;
        return {still_->pixels.data(), still_->width, lines, still_generation_};
    }
    return {current.pixels.data(), current.line_width, current.line_count, current.generation};
}

ChartViewer::Geometry ChartViewer::geometry(std::uint32_t width, std::uint32_t height) const {
    // For quarter turns 0..3: 0 runs the lines down the panel, 1 runs them along x reversed, 2
    // reverses both axes with lines along y, and 3 runs them along x with across reversed.
    const std::uint8_t q = rotation_.quarter_turns;
    Geometry g;
    g.width = width;
    g.height = height;
    g.along_is_x = (q % 2) == 1;
    g.along_reversed = q == 1 || q == 2;
    g.across_reversed = q == 2 || q == 3;
    g.along = g.along_is_x ? width : height;
    g.across = g.along_is_x ? height : width;
    return g;
}

// An explicit scale from a zoom wins until fit resets it. Example of the fitted case: a 1810-pixel
// line on an 800-pixel-wide panel gives 800 / 1810 ≈ 0.44 unless VIEWER_MIN_SCALE is higher, and a
// 600-pixel line stays at 1.
double ChartViewer::scale_for(const Geometry& g, const Source& s) const {
    if (scale_) return *scale_;
    if (s.width == 0) return 1.0;
    // Fitted: a line spans the panel across, but is never enlarged: chart pixels stay sharp, and
    // on a large window the chart covers no more of it than it needs (copying it there is most
    // of a frame's cost with software rendering).
    return std::clamp(static_cast<double>(g.across) / static_cast<double>(s.width),
                      VIEWER_MIN_SCALE, 1.0);
}

// A chart narrower than the panel gets a negative offset that centres it: 600 on 800 gives -100. A
// wider one keeps its offset clamped to [0, chart - panel].
void ChartViewer::place(const Geometry& g, const Source& s, double scale) {
    const std::int64_t across = extent(s.width, scale);
    if (across <= g.across) {
        across_offset_ = -((g.across - across) / 2);  // centred
    } else {
        across_offset_ = std::clamp<std::int64_t>(across_offset_, 0, across - g.across);
    }
    const std::int64_t along = extent(s.lines, scale);
    const std::int64_t end = along - g.along;
    // While lines arrive the view moves on a quarter of the panel at a time, when the newest
    // line would leave it: between two steps new lines fill rows that were black, and only those
    // rows change on the window. The view may rest within that quarter beyond the newest line.
    const std::int64_t step = std::max<std::int64_t>(g.along / 4, 1);
    // Example: a panel 400 along gives a step of 100, and a chart 1000 along gives end = 600 and
    // last = min(700, 999) = 700 while growing.
    const std::int64_t last = growing_ ? std::min(end + step, along - 1) : end;
    if (along <= g.along) {
        along_offset_ = 0;
    } else if (follow_ && growing_) {
        // While following a growing chart the view stays put until the newest line passes its end,
        // then jumps a step ahead. At offset 700, with along at 1050 (end 650) it stays at 700.
        // With along at 1101 (end 701) it jumps to min(801, 1100) = 801.
        along_offset_ = along_offset_ < end ? last : std::min(along_offset_, last);
    } else if (follow_) {
        along_offset_ = end;
    } else {
        // Not following, the user's position is only kept inside the chart, plus the growing
        // quarter beyond it.
        along_offset_ = std::clamp<std::int64_t>(along_offset_, 0, last);
    }
}

// After a user move, places the view without following, then re-derives `follow_`. It is true when
// the whole chart fits or the view reaches the chart's end, so scrolling to the bottom resumes
// following.
void ChartViewer::settle() {
    const Source& s = shown_;
    const double scale = scale_for(geometry_, s);
    follow_ = false;
    place(geometry_, s, scale);
    const std::int64_t along = extent(s.lines, scale);
    follow_ = along <= geometry_.along || along_offset_ >= along - geometry_.along;
}

void ChartViewer::set_scale_keeping(double scale, ImVec2 at) {
    const Geometry& g = geometry_;
    // The old scale is the one shown this frame, or the fitted one if nothing was shown yet.
    const double old_scale = shown_scale_ > 0.0 ? shown_scale_ : scale_for(g, shown_);
    scale = std::clamp(scale, VIEWER_MIN_SCALE, VIEWER_MAX_SCALE);
    // The pointer's distance from the panel's first row and column, on the window.
    const double x =
        std::clamp(static_cast<double>(at.x - corner_.x), 0.0, static_cast<double>(g.width));
    const double y =
        std::clamp(static_cast<double>(at.y - corner_.y), 0.0, static_cast<double>(g.height));
    const double d_along = g.along_is_x ? x : y;
    const double d_across = g.along_is_x ? y : x;
    const auto keep = [&](std::int64_t& offset, double d, std::int64_t length, bool reversed) {
        const auto o = static_cast<double>(offset);
        const auto l = static_cast<double>(length);
        // The chart position under the pointer, in chart pixels, and where it goes.
        const double chart = (reversed ? o + l - d : o + d) / old_scale;
        const double moved = reversed ? chart * scale - l + d : chart * scale - d;
        offset = static_cast<std::int64_t>(std::llround(moved));
    };
    keep(along_offset_, d_along, g.along, g.along_reversed);
    keep(across_offset_, d_across, g.across, g.across_reversed);
    // An explicit scale now holds until fit.
    scale_ = scale;
    shown_scale_ = scale;
    settle();
}

void ChartViewer::zoom_at(double factor, ImVec2 at) {
    // Multiplies the scale shown now; a fractional wheel move becomes a fractional power of
    // VIEWER_ZOOM_STEP.
    const double now = shown_scale_ > 0.0 ? shown_scale_ : scale_for(geometry_, shown_);
    set_scale_keeping(now * factor, at);
}

void ChartViewer::actual_size_at(ImVec2 at) { set_scale_keeping(1.0, at); }

// Fitted scale, the first line, and following only for the live chart.
void ChartViewer::fit() {
    scale_.reset();
    along_offset_ = 0;
    follow_ = !still_;
}

void ChartViewer::pan(ImVec2 delta) {
    const Geometry& g = geometry_;
    // Window pixels are rounded to whole panel pixels. Dragging moves the offset against the
    // pointer, or with it on a reversed axis, so the chart follows the hand.
    const auto d_along = static_cast<std::int64_t>(std::lround(g.along_is_x ? delta.x : delta.y));
    const auto d_across = static_cast<std::int64_t>(std::lround(g.along_is_x ? delta.y : delta.x));
    along_offset_ += g.along_reversed ? d_along : -d_along;
    across_offset_ += g.across_reversed ? d_across : -d_across;
    settle();
}

void ChartViewer::draw(const Geometry& g, const Source& s, double scale) {
    if (textures_ == nullptr) return;
    // The texture always has the panel's size. The old one is released before the new one is made,
    // and a new texture starts with nothing drawn.
    if (!texture_ || texture_->width() != g.width || texture_->height() != g.height) {
        texture_.reset();  // never two of them at once
        texture_ = textures_->create(VIEWER_TEXTURE_LABEL, g.width, g.height, {}, VIEWER_SAMPLING);
        drawn_to_ = drawn_from_ = 0;
    }
    // Any change that alters what every row shows forgets all drawn rows, so the whole view is
    // repainted. That covers panel geometry, scale, across offset, chart generation, a switch
    // between still and live, or fewer lines.
    if (drawn_geometry_ != g || drawn_scale_ != scale || drawn_across_ != across_offset_ ||
        drawn_generation_ != s.generation || drawn_still_ != showing_still() ||
        s.lines < drawn_lines_) {
        drawn_geometry_ = g;
        drawn_scale_ = scale;
        drawn_across_ = across_offset_;
        drawn_generation_ = s.generation;
        drawn_still_ = showing_still();
        drawn_from_ = drawn_to_ = 0;
        drawn_lines_ = 0;
    }
    // Every row of the panel is drawn, black beyond the chart, so that the copies to the window
    // stay the same from frame to frame and only rewritten rows change there. Rows drawn before
    // stay, black ones included, unless lines arrived that they show.
    const std::int64_t from = along_offset_;
    // The view's rows [from, to), exactly one ring length, so every slot of the texture belongs to
    // one of them.
    const std::int64_t to = along_offset_ + g.along;
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    // With nothing drawn, every row is drawn. Otherwise only the rows that scrolled in before or
    // after the rows drawn last time.
    if (drawn_from_ >= drawn_to_) {
        spans.emplace_back(from, to);
    } else {
        spans.emplace_back(from, std::min(to, drawn_from_));
        spans.emplace_back(std::max(from, drawn_to_), to);
    }
    // Rows that show newly arrived lines are repainted, from the first that reaches them to the
    // chart's end, inside the view. This covers rows drawn black before.
    if (s.lines > drawn_lines_) {
        spans.emplace_back(std::max(from, first_row_reaching(drawn_lines_, scale, s.lines)),
                           std::min(to, extent(s.lines, scale)));
    }
    // Empty spans are dropped and the rest sorted by start. `done` then skips any overlap, so no
    // row is drawn twice.
    std::erase_if(spans, [](const auto& span) { return span.first >= span.second; });
    std::ranges::sort(spans);
    std::int64_t done = from;
    for (const auto& [first, end] : spans) {
        draw_rows(g, s, scale, std::max(first, done), end);
        done = std::max(done, end);
    }
    drawn_from_ = from;
    drawn_to_ = to;
    drawn_lines_ = s.lines;
}

void ChartViewer::draw_rows(const Geometry& g, const Source& s, double scale, std::int64_t from,
                            std::int64_t to) {
    if (from >= to) return;
    const std::int64_t length = g.along;
    const std::int64_t across = g.across;
    // What each texel across shows, in the texture's order.
    std::vector<Span> spans(static_cast<std::size_t>(across));
    for (std::int64_t t = 0; t < across; ++t) {
        const std::int64_t e = g.across_reversed ? across - 1 - t : t;
        // A negative position, as in a centred chart, or one past the line gives an empty span,
        // which draws black.
        spans[static_cast<std::size_t>(e)] = covered(across_offset_ + t, scale, s.width);
    }
    // Column totals over several lines, used when a row covers more than one line.
    std::vector<std::uint32_t> sums(s.width);
    std::vector<std::uint8_t> image;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(across));
    while (from < to) {
        // A chunk never crosses the ring's end, and a panel drawn afresh goes in chunks of rows,
        // so that the image on its way to the texture stays small on a large window.
        const std::int64_t slot = ring(from, length);
        // Example: ring length 500, slot 480 and 100 rows to go give a chunk of 20, and the next
        // chunk starts at slot 0.
        const std::int64_t n = std::min({length - slot, to - from, DRAW_CHUNK_ROWS});
        // Four bytes, RGBA, per texel, zeroed.
        image.assign(static_cast<std::size_t>(n * across * 4), 0);
        for (std::int64_t i = 0; i < n; ++i) {
            // Beyond the chart the span is empty, so count is 0. The averaging below then divides
            // by nothing and writes black, and `first` is never read.
            const Span lines = covered(from + i, scale, s.lines);
            const std::uint64_t count = lines.end - lines.first;
            const std::uint8_t* first = s.pixels + lines.first * s.width;
            // A single line averages its columns directly, rounded to nearest: 10, 11 and 12 give
            // (33 + 1) / 3 = 11.
            if (count == 1) {
                for (std::int64_t e = 0; e < across; ++e) {
                    const Span& p = spans[static_cast<std::size_t>(e)];
                    std::uint32_t total = 0;
                    for (std::uint64_t x = p.first; x < p.end; ++x) total += first[x];
                    const std::uint64_t pixels = p.end - p.first;
                    row[static_cast<std::size_t>(e)] =
                        pixels == 0 ? 0 : static_cast<std::uint8_t>((total + pixels / 2) / pixels);
                }
            } else {
                // Several lines are first summed per column, then averaged over columns times
                // lines.
                std::fill(sums.begin(), sums.end(), 0U);
                for (std::uint64_t l = 0; l < count; ++l) {
                    const std::uint8_t* line = first + l * s.width;
                    for (std::uint64_t x = 0; x < s.width; ++x) sums[x] += line[x];
                }
                for (std::int64_t e = 0; e < across; ++e) {
                    const Span& p = spans[static_cast<std::size_t>(e)];
                    std::uint64_t total = 0;
                    for (std::uint64_t x = p.first; x < p.end; ++x) total += sums[x];
                    const std::uint64_t pixels = (p.end - p.first) * count;
                    row[static_cast<std::size_t>(e)] =
                        pixels == 0 ? 0 : static_cast<std::uint8_t>((total + pixels / 2) / pixels);
                }
            }
            // Along the texture: the ring slot, counted from the other end when reversed.
            const std::int64_t at = g.along_reversed ? n - 1 - i : i;
            for (std::int64_t e = 0; e < across; ++e) {
                const std::int64_t x = g.along_is_x ? at : e;
                const std::int64_t y = g.along_is_x ? e : at;
                // The image is n wide and `across` tall when the lines run along x, and `across`
                // wide and n tall otherwise.
                const std::int64_t w = g.along_is_x ? n : across;
                std::uint8_t* texel = &image[static_cast<std::size_t>((y * w + x) * 4)];
                const std::uint8_t v = row[static_cast<std::size_t>(e)];
                texel[0] = v;
                texel[1] = v;
                texel[2] = v;
                texel[3] = 255;
            }
        }
        // A reversed axis runs the ring backwards in the texture. Slot 0 with 64 rows on a length
        // of 500 lands at 436..499, with row i at 499 - i.
        const std::int64_t t = g.along_reversed ? length - slot - n : slot;
        const auto t32 = static_cast<std::uint32_t>(t);
        const auto n32 = static_cast<std::uint32_t>(n);
        const auto c32 = static_cast<std::uint32_t>(across);
        if (g.along_is_x) {
            texture_->write(t32, 0, n32, c32, image);
        } else {
            texture_->write(0, t32, c32, n32, image);
        }
        from += n;
    }
}

void ChartViewer::copy_to_window(const Geometry& g, const Source& s, double scale,
                                 Frame& frame) const {
    // Nothing is copied before any row is drawn.
    if (!texture_ || drawn_from_ >= drawn_to_) return;
    const std::int64_t length = g.along;
    const std::int64_t across = g.across;
    // The panel pixels across that show the chart, in the texture's (and the window's) order.
    const std::int64_t c_lo = std::max<std::int64_t>(across_offset_, 0) - across_offset_;
    const std::int64_t c_hi =
        std::min(across_offset_ + across, extent(s.width, scale)) - across_offset_;
    if (c_lo >= c_hi) return;
    // Mirrored onto the texture when across is reversed.
    const std::int64_t e_lo = g.across_reversed ? across - c_hi : c_lo;
    const std::int64_t e_hi = g.across_reversed ? across - c_lo : c_hi;
    // Along, the whole panel, from the ring slot of its first row.
    std::int64_t d = 0;
    const std::int64_t d_end = length;
    const std::int64_t m = ring(along_offset_, length);
    // The texture position shown at the window's first pixel along. The whole panel length is
    // copied, black rows included.
    const std::int64_t t0 = g.along_reversed ? ring(length - m, length) : m;
    const auto left = static_cast<std::int32_t>(corner_.x);
    const auto top = static_cast<std::int32_t>(corner_.y);
    // The first copy runs from t0 to the ring's end and the second, if any, from 0. So at most two
    // copies are made.
    while (d < d_end) {
        const std::int64_t t = ring(t0 + d, length);
        const std::int64_t n = std::min(length - t, d_end - d);
        TextureCopy copy{.texture = texture_.get()};
        if (g.along_is_x) {
            copy.x = static_cast<std::uint32_t>(t);
            copy.width = static_cast<std::uint32_t>(n);
            copy.y = static_cast<std::uint32_t>(e_lo);
            copy.height = static_cast<std::uint32_t>(e_hi - e_lo);
            copy.to_x = left + static_cast<std::int32_t>(d);
            copy.to_y = top + static_cast<std::int32_t>(e_lo);
        } else {
            copy.x = static_cast<std::uint32_t>(e_lo);
            copy.width = static_cast<std::uint32_t>(e_hi - e_lo);
            copy.y = static_cast<std::uint32_t>(t);
            copy.height = static_cast<std::uint32_t>(n);
            copy.to_x = left + static_cast<std::int32_t>(e_lo);
            copy.to_y = top + static_cast<std::int32_t>(d);
        }
        frame.copy_to_window(copy);
        d += n;
    }
}

namespace {

void tooltip(const shell::Localizer& localizer, const char* key) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", shell::translate(localizer, key).c_str());
}

}  // namespace

std::vector<ViewerAction> show_chart_viewer(ChartViewer& viewer, const ViewerView& view,
                                            Frame& frame) {
    std::vector<ViewerAction> actions;
    // Growing applies only to the live chart, never to a still.
    viewer.growing_ = view.growing && !viewer.showing_still();
    const shell::Localizer& loc = view.localizer;
    const ChartViewer::Source source = viewer.source(view.current);
    // A new chart opens fitted and following.
    if (view.current.clears != viewer.current_chart_) {
        viewer.current_chart_ = view.current.clears;
        if (!viewer.showing_still()) viewer.fit();
    }

    // The viewer's own row: fit, 1:1, the turns, the zoom and the still chart's title.
    bool fit = false;
    bool actual = false;
    int turn = 0;
    ImGui::SetCursorPos(ImVec2(ImGui::GetStyle().WindowPadding.x + 4.0F * frame.zoom_factor(),
                               ImGui::GetCursorPosY() + 2.0F * frame.zoom_factor()));
    fit = ImGui::SmallButton(shell::translate(loc, "action-viewer-fit").c_str());
    tooltip(loc, "tip-viewer-fit");
    ImGui::SameLine();
    actual = ImGui::SmallButton("1:1");
    tooltip(loc, "tip-viewer-actual");
    ImGui::SameLine();
    if (ImGui::SmallButton(shell::translate(loc, "action-viewer-turn-left").c_str())) turn = -1;
    tooltip(loc, "tip-viewer-turn");
    ImGui::SameLine();
    if (ImGui::SmallButton(shell::translate(loc, "action-viewer-turn-right").c_str())) turn = 1;
    tooltip(loc, "tip-viewer-turn");
    ImGui::SameLine();
    const std::string zoom_text =
        source.lines == 0 ? std::string() : fmt::format("{:.0f} %", viewer.shown_scale_ * 100.0);
    ImGui::TextUnformatted(zoom_text.c_str());
    if (viewer.showing_still()) {
        ImGui::SameLine();
        ImGui::TextUnformatted(viewer.still_title().c_str());
        frame.use_text(viewer.still_title());
        ImGui::SameLine();
        if (ImGui::SmallButton(shell::translate(loc, "action-viewer-current").c_str())) {
            viewer.show_current();
        }
    }
    ImGui::SetCursorPosX(ImGui::GetStyle().WindowPadding.x);
    ImGui::Dummy(ImVec2(0.0F, 2.0F * frame.zoom_factor()));

    const ImVec2 top_left = ImGui::GetCursorScreenPos();
    const ImVec2 size = ImGui::GetContentRegionAvail();
    // The panel is rounded to whole window pixels and is at least 1 by 1, so the geometry and the
    // texture are never empty.
    const float left = std::round(top_left.x);
    const float top = std::round(top_left.y);
    const auto width =
        static_cast<std::uint32_t>(std::max(std::round(top_left.x + size.x) - left, 1.0F));
    const auto height =
        static_cast<std::uint32_t>(std::max(std::round(top_left.y + size.y) - top, 1.0F));
    // An invisible button over the whole panel takes hovering, dragging and double clicks.
    ImGui::InvisibleButton("chart-viewer", ImVec2(std::max(size.x, 1.0F), std::max(size.y, 1.0F)));
    const bool hovered = ImGui::IsItemHovered();
    const bool dragged =
        ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0F);
    const bool double_clicked = hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);

    // The view as the last frame left it, for this frame's input to act on.
    const ChartViewer::Geometry g = viewer.geometry(width, height);
    viewer.geometry_ = g;
    viewer.corner_ = ImVec2(left, top);
    viewer.shown_ = source;
    viewer.shown_scale_ = viewer.scale_for(g, source);
    viewer.place(g, source, viewer.shown_scale_);

    const ImGuiIO& io = ImGui::GetIO();
    // When the pointer is not over the panel, keyboard zoom centres on the panel's middle.
    const ImVec2 pointer = hovered ? io.MousePos : ImVec2(left + size.x / 2, top + size.y / 2);
    // Zoom, pan and 1:1 need lines, but fit is always allowed.
    if (source.lines != 0) {
        if (hovered && io.MouseWheel != 0.0F) {
            viewer.zoom_at(std::pow(VIEWER_ZOOM_STEP, static_cast<double>(io.MouseWheel)), pointer);
        }
        if (dragged && (io.MouseDelta.x != 0.0F || io.MouseDelta.y != 0.0F)) {
            viewer.pan(io.MouseDelta);
        }
        if (actual) viewer.actual_size_at(pointer);
    }
    if (fit || double_clicked) viewer.fit();
    // Keys are ignored while a text field takes typing, and presses with Ctrl are skipped.
    if (!io.WantTextInput) {
        for (const KeyPress& key : frame.key_presses) {
            if (key.ctrl) continue;
            if (source.lines != 0 && key.key == Key::Plus)
                viewer.zoom_at(VIEWER_ZOOM_STEP, pointer);
            if (source.lines != 0 && key.key == Key::Minus) {
                viewer.zoom_at(1.0 / VIEWER_ZOOM_STEP, pointer);
            }
            if (source.lines != 0 && key.key == Key::One) viewer.actual_size_at(pointer);
            if (key.key == Key::Zero) viewer.fit();
            // R turns right and Shift+R left. Several presses in one frame add up to a single
            // turn.
            if (key.key == Key::R) turn += key.shift ? -1 : 1;
        }
    }
    if (turn != 0) {
        const ChartRotation turned = viewer.rotation().turned(turn);
        viewer.set_rotation(turned);
        // The new rotation goes back to the caller as an action.
        actions.emplace_back(viewer_action::Rotate{turned});
    }

    // Geometry is recomputed after a possible turn, which swaps along and across.
    const ChartViewer::Geometry shown = viewer.geometry(width, height);
    if (source.width != 0 && source.lines != 0) {
        viewer.geometry_ = shown;
        const double scale = viewer.scale_for(shown, source);
        viewer.shown_scale_ = scale;
        viewer.place(shown, source, scale);
        // Drawing comes first: copy_to_window relies on the drawn rows it records.
        viewer.draw(shown, source, scale);
        viewer.copy_to_window(shown, source, scale, frame);
        return actions;
    }
    // With no chart, a grey hint is centred in the panel at 16 points times the zoom.
    const std::string hint = shell::translate(loc, "hint-drop-wav");
    ImFont* font = ImGui::GetFont();
    const float text_size = 16.0F * frame.zoom_factor();
    const ImVec2 text =
        font->CalcTextSizeA(text_size, FLT_MAX, 0.0F, hint.c_str(), hint.c_str() + hint.size());
    ImGui::GetWindowDrawList()->AddText(
        font, text_size,
        ImVec2(top_left.x + (size.x - text.x) * 0.5F, top_left.y + (size.y - text.y) * 0.5F),
        IM_COL32(96, 96, 96, 255), hint.c_str(), hint.c_str() + hint.size());
    return actions;
}

}  // namespace app
