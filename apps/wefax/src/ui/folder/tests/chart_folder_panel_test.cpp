#include "ui/folder/chart_folder_panel.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "gallery/thumbnail.hpp"
#include "platform/headless.hpp"
#include "ui/tests/pointer.hpp"

namespace app {
namespace {

// `count` charts a minute apart, newest first, as the folder's list gives them.
ChartListing listing_of(std::size_t count) {
    ChartListing listing;
    listing.state = ChartListing::State::Ready;
    for (std::size_t i = 0; i < count; ++i) {
        const std::time_t when = 1736836200 - static_cast<std::time_t>(i) * 60;
        ChartEntry entry;
        entry.key =
            ChartFileKey{fmt::format("chart-{:05}.png", i), static_cast<std::int64_t>(i), 100};
        entry.name = ChartName{when, {}, ChartKind::Complete, 1};
        entry.time = when;
        listing.entries.push_back(std::move(entry));
    }
    return listing;
}

ThumbnailResult made(const ChartFileKey& key, std::uint32_t width = 160,
                     std::uint32_t height = 40) {
    return ThumbnailResult{
        key, GreyImage{width, height, std::vector<std::uint8_t>(width * height, 200)}};
}

struct PanelFixture : ::testing::Test {
    inline static const ImVec2 SIZE{1280.0F, 640.0F};
    HeadlessGui gui{SIZE};
    shell::Localizer localizer = shell::build_localizer(shell::Language::En);
    ChartFolderPanel panel{&gui.textures()};
    ChartListing listing = listing_of(5000);
    FolderChoice choice;                // of the last frame
    std::optional<std::size_t> opened;  // the last chart opened in any frame

    // One frame with the panel filling a borderless window; `input` sets the frame's input.
    Frame::Commands frame(const std::function<void(Frame&)>& input = {}) {
        return gui.run_frame([&](Frame& f) {
            if (input) input(f);
            ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
            ImGui::SetNextWindowSize(SIZE);
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0F, 0.0F));
            ImGui::Begin("folder", nullptr, ImGuiWindowFlags_NoDecoration);
            choice = panel.show(FolderPanelView{localizer, listing, "/charts"}, f);
            if (choice.open) opened = choice.open;
            ImGui::End();
            ImGui::PopStyleVar();
        });
    }
    Frame::Commands press(std::initializer_list<KeyPress> keys) {
        return frame([&](Frame& f) { f.key_presses = keys; });
    }
    std::vector<std::string> wanted_names() const {
        std::vector<std::string> names;
        for (const ChartFileKey& key : choice.wanted) names.push_back(key.file_name);
        return names;
    }
};

// Of 5000 charts only the rows on screen and one row beyond are asked for, the newest first,
// and once made they are asked for no more.
TEST_F(PanelFixture, AsksOnlyForTheThumbnailsInSight) {
    frame();
    frame();
    const std::size_t columns = panel.columns();
    ASSERT_GE(columns, 5U);
    ASSERT_FALSE(choice.wanted.empty());
    EXPECT_LE(choice.wanted.size(), columns * 5);  // three rows of 216 pixels in 640, and one more
    for (std::size_t i = 0; i < choice.wanted.size(); ++i) {
        EXPECT_EQ(choice.wanted[i], listing.entries[i].key) << i;
    }
    const std::size_t asked = choice.wanted.size();
    for (std::size_t i = 0; i < asked; ++i) panel.thumbnails().put(made(listing.entries[i].key));
    const Frame::Commands shown = frame();
    EXPECT_TRUE(choice.wanted.empty());
    EXPECT_EQ(gui.recording_textures().created(), static_cast<int>(asked));
    // Each thumbnail in sight is a copy onto the window's pixels, cut to the grid: whole ones
    // 160 x 40 in the middle of their box, the last row only as far as the panel goes.
    ASSERT_FALSE(shown.copies.empty());
    EXPECT_LE(shown.copies.size(), asked);
    EXPECT_EQ(shown.copies[0].width, 160U);
    EXPECT_EQ(shown.copies[0].height, 40U);
    EXPECT_EQ(shown.copies[0].to_x, 8);
    EXPECT_EQ(shown.copies[0].to_y, 8 + 60);
    for (const TextureCopy& copy : shown.copies) {
        EXPECT_LE(copy.to_y + static_cast<std::int32_t>(copy.height), 640);
        EXPECT_LE(copy.to_x + static_cast<std::int32_t>(copy.width), 1280);
    }
    // The shelf keeps twice what is in sight and read ahead (a row each way).
    EXPECT_GE(panel.thumbnails().capacity(), 2 * asked);
    EXPECT_LE(panel.thumbnails().capacity(), 2 * (asked + columns));
}

TEST_F(PanelFixture, ArrowKeysMoveTheSelectionAndEnterOpensIt) {
    frame();
    const auto columns = static_cast<std::ptrdiff_t>(panel.columns());
    press({{Key::Right}});  // from nothing: the newest
    EXPECT_EQ(panel.selected(), listing.entries[0].key.file_name);
    press({{Key::Right}, {Key::Right}, {Key::Down}, {Key::Left}});
    EXPECT_EQ(panel.selected(),
              listing.entries[static_cast<std::size_t>(1 + columns)].key.file_name);
    press({{Key::Up}, {Key::Up}, {Key::Left}, {Key::Left}, {Key::Left}});
    EXPECT_EQ(panel.selected(), listing.entries[0].key.file_name);
    EXPECT_FALSE(choice.open);
    press({{Key::Enter}});
    EXPECT_EQ(choice.open, 0U);

    // Far down the grid, the view follows the selection and asks for what it then shows.
    std::vector<KeyPress> downs(40, KeyPress{Key::Down});
    frame([&](Frame& f) { f.key_presses = downs; });
    frame();
    const std::size_t selected = 40 * static_cast<std::size_t>(columns);
    EXPECT_EQ(panel.selected(), listing.entries[selected].key.file_name);
    EXPECT_THAT(wanted_names(), ::testing::Contains(listing.entries[selected].key.file_name));
    EXPECT_THAT(wanted_names(),
                ::testing::Not(::testing::Contains(listing.entries[0].key.file_name)));
}

TEST_F(PanelFixture, AClickOpensTheChartUnderThePointer) {
    frame();
    const auto columns = panel.columns();
    testing::Pointer pointer(
        [&](const std::function<void(Frame&)>& input) { return frame(input); });
    // The second row's second cell: cells are 176 x 216 pixels here.
    pointer.click(ImVec2(176.0F + 80.0F, 216.0F + 80.0F));
    EXPECT_EQ(opened, columns + 1);
    EXPECT_EQ(panel.selected(), listing.entries[columns + 1].key.file_name);
}

TEST_F(PanelFixture, SaysWhenTheFolderIsEmptyMissingOrUnreadable) {
    struct Case {
        ChartListing::State state;
        const char* text;
    };
    const Case cases[] = {
        {ChartListing::State::Reading, "Reading the received-charts folder…"},
        {ChartListing::State::Ready, "No charts in /charts yet"},
        {ChartListing::State::Missing, "The received-charts folder /charts does not exist yet"},
        {ChartListing::State::Failed, "The folder /charts could not be read: Permission denied"},
    };
    for (const Case& c : cases) {
        listing = ChartListing{c.state, {}, "Permission denied", 1};
        EXPECT_THAT(frame().texts, ::testing::HasSubstr(c.text));
        EXPECT_TRUE(choice.wanted.empty());
    }
}

// The shelf keeps the most recently shown thumbnails and rewrites the texture of the one it lets
// go of; an unreadable file is remembered without a texture.
TEST(ThumbnailShelf, KeepsTheMostRecentlyShownInBoundedTextures) {
    RecordingTextureFactory textures;
    ThumbnailShelf shelf(&textures, 3);
    const ChartListing listing = listing_of(5);
    const auto& keys = listing.entries;
    shelf.put(made(keys[0].key, 160, 40));
    shelf.put(made(keys[1].key));
    shelf.put(ThumbnailResult{keys[2].key, std::unexpected(std::string("not a PNG file"))});
    EXPECT_EQ(textures.created(), 2);
    ASSERT_TRUE(shelf.find(keys[2].key));
    EXPECT_FALSE(shelf.find(keys[2].key)->texture);
    EXPECT_EQ(shelf.find(keys[2].key)->error, "not a PNG file");

    ASSERT_TRUE(shelf.find(keys[0].key));  // now the most recent: key 1 goes next
    ThumbnailResult tall = made(keys[3].key, 40, 160);
    for (std::size_t y = 0; y < 160; ++y) tall.image->pixels[y * 40 + 39] = 77;  // the right edge
    shelf.put(std::move(tall));
    EXPECT_FALSE(shelf.find(keys[1].key));
    EXPECT_EQ(textures.created(), 2);
    const ShelvedThumbnail* shelved = shelf.find(keys[3].key);
    ASSERT_TRUE(shelved && shelved->texture);
    auto& texture = dynamic_cast<const RecordingTexture&>(*shelved->texture);
    EXPECT_EQ(texture.label(), THUMBNAIL_TEXTURE_LABEL);
    // The picture and a column beyond it repeating its edge (no row: it fills the height).
    EXPECT_EQ(texture.writes().back(), (RecordingTexture::Write{0, 0, 41, 160}));
    EXPECT_EQ(texture.texel(38, 159), 0xC8C8C8FFU);
    EXPECT_EQ(texture.texel(39, 159), 0x4D4D4DFFU);
    EXPECT_EQ(texture.texel(40, 159), 0x4D4D4DFFU);
    EXPECT_EQ(shelf.size(), 3U);
    EXPECT_EQ(shelf.textures(), 2U);

    // Made smaller, the shelf lets go of the least recently used.
    shelf.set_capacity(2);
    EXPECT_EQ(shelf.size(), 2U);
    EXPECT_TRUE(shelf.find(keys[3].key));

    // A file rewritten in place is another version, made anew.
    ChartFileKey rewritten = keys[3].key;
    rewritten.mtime_ns += 1;
    EXPECT_FALSE(shelf.find(rewritten));
}

TEST(ChartFolderPanel, StepsThroughTheListAndDescribesCharts) {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    const ChartListing listing = listing_of(4);
    EXPECT_EQ(step_in_listing(listing, "chart-00001.png", 1), 2U);
    EXPECT_EQ(step_in_listing(listing, "chart-00001.png", -1), 0U);
    EXPECT_EQ(step_in_listing(listing, "chart-00000.png", -1), 0U);
    EXPECT_EQ(step_in_listing(listing, "chart-00003.png", 5), 3U);
    EXPECT_FALSE(step_in_listing(listing, "gone.png", 1));

    const shell::Localizer localizer = shell::build_localizer(shell::Language::En);
    ChartEntry entry = listing.entries[0];
    EXPECT_EQ(chart_time_text(entry), "2025-01-14 06:30:00");
    EXPECT_EQ(chart_format_text(localizer, entry), "IOC 576 / 120 LPM");
    entry.name->kind = ChartKind::Partial;
    entry.name->format = ChartFormat{wefax::Ioc::Ioc288, wefax::LineRate::Lpm60};
    EXPECT_EQ(chart_format_text(localizer, entry), "IOC 288 / 60 LPM · partial");
    entry.name.reset();
    EXPECT_EQ(chart_format_text(localizer, entry), "chart-00000.png");
}

}  // namespace
}  // namespace app
