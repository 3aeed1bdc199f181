// How the main window shows charts: which view fills the area between the menu bar and the
// toolbar, and how far the chart viewer turns a chart. Both outlive a run (settings keys "view"
// and "chart_rotation").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace app {

// Strip: the chart growing across the window, one column per line. Chart: the current chart
// upright (or turned), zoomable. Folder: the charts received so far.
enum class MainView : std::uint8_t { Strip, Chart, Folder };

inline constexpr MainView ALL_MAIN_VIEWS[] = {MainView::Strip, MainView::Chart, MainView::Folder};

// The settings file's words for the views.
constexpr std::string_view main_view_key(MainView view) {
    switch (view) {
        case MainView::Chart:
            return "chart";
        case MainView::Folder:
            return "charts";
        case MainView::Strip:
            break;
    }
    return "strip";
}

constexpr std::optional<MainView> main_view_from_key(std::string_view key) {
    for (const MainView view : ALL_MAIN_VIEWS) {
        if (main_view_key(view) == key) return view;
    }
    return std::nullopt;
}

// Clockwise quarter turns of the chart viewer, 0 to 3; the settings file holds the degrees.
struct ChartRotation {
    std::uint8_t quarter_turns = 0;

    constexpr std::uint32_t degrees() const { return quarter_turns * 90U; }
    constexpr ChartRotation turned(int quarters) const {
        return ChartRotation{static_cast<std::uint8_t>(((quarter_turns + quarters) % 4 + 4) % 4)};
    }
    static constexpr std::optional<ChartRotation> from_degrees(std::int64_t degrees) {
        if (degrees < 0 || degrees > 270 || degrees % 90 != 0) return std::nullopt;
        return ChartRotation{static_cast<std::uint8_t>(degrees / 90)};
    }

    bool operator==(const ChartRotation&) const = default;
};

}  // namespace app
