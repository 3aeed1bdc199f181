// The folder view in the running window: the received charts listed newest first and followed as
// they are saved and removed, a damaged file shown as unreadable, a chart opened in the viewer
// with a click and stepped through with the arrows, and a large folder costing only what it
// shows.
#include "main/folder_view.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "charts/chart_png.hpp"
#include "main/tests/ui_fixture.hpp"
#include "ui/tests/pointer.hpp"

namespace app::testing {
namespace {

using namespace std::chrono_literals;

// A grey chart of `rows` lines of 905 pixels, each line `grey`.
CompletedChart chart_of(std::uint8_t grey, std::uint64_t rows = 4) {
    return CompletedChart{std::vector<std::uint8_t>(905 * rows, grey), 905, rows, 1, 0};
}

class FolderViewTest : public UiFixture {
  protected:
    // Frames until `done` holds; false after 10 s.
    template <typename Done>
    bool frames_until(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(2ms);
            frame();
        }
        return true;
    }
    ChartFolderBrowser& browser() { return *app->chart_folder; }
    const ChartListing& listing() { return *browser().watch.latest(); }
    std::vector<std::string> listed() {
        std::vector<std::string> names;
        for (const ChartEntry& entry : listing().entries) names.push_back(entry.key.file_name);
        return names;
    }
    const ShelvedThumbnail* thumbnail(const std::string& name) {
        for (const ChartEntry& entry : listing().entries) {
            if (entry.key.file_name == name) return browser().panel.thumbnails().find(entry.key);
        }
        return nullptr;
    }
    fs::path received() const { return paths.received_dir; }
};

TEST_F(FolderViewTest, ListsFollowsAndOpensTheReceivedCharts) {
    const std::string older = write_chart_file(received(), chart_of(40), 1736836200)->filename();
    const std::string newer = write_chart_file(received(), chart_of(200), 1736839800)->filename();
    {
        std::ofstream damaged(received() / "20250114-090000-IOC576-120LPM.png", std::ios::binary);
        damaged << "\x89PNG\r\n\x1a\n broken";
    }
    const std::string damaged = "20250114-090000-IOC576-120LPM.png";
    start({}, "view = \"charts\"\n");
    ASSERT_EQ(app->main_view, MainView::Folder);
    frame();
    ASSERT_TRUE(app->chart_folder);
    ASSERT_TRUE(frames_until([&] { return listing().entries.size() == 3; }));
    EXPECT_THAT(listed(), ::testing::ElementsAre(damaged, newer, older));
    ASSERT_TRUE(frames_until([&] { return thumbnail(older) && thumbnail(damaged); }));
    EXPECT_TRUE(thumbnail(older)->texture);
    EXPECT_FALSE(thumbnail(damaged)->texture);  // drawn as "Unreadable"
    EXPECT_FALSE(thumbnail(damaged)->error.empty());

    // Saved while shown, then one removed by someone else.
    const std::string saved =
        write_chart_file(received(), chart_of(90), std::time(nullptr))->filename();
    ASSERT_TRUE(frames_until([&] { return listing().entries.size() == 4; }));
    EXPECT_EQ(listed().front(), saved);
    ASSERT_TRUE(frames_until([&] { return thumbnail(saved) != nullptr; }));
    fs::remove(received() / older);
    ASSERT_TRUE(frames_until([&] { return listing().entries.size() == 3; }));
    EXPECT_THAT(listed(), ::testing::ElementsAre(saved, damaged, newer));

    // A click on the newest opens it in the viewer; the arrows step to the next ones there, and
    // over a damaged one the status line says why it cannot be shown.
    Pointer pointer([&](const std::function<void(Frame&)>& input) { return frame(input); });
    pointer.click(ImVec2(90.0F, 110.0F));
    ASSERT_TRUE(frames_until([&] { return app->main_view == MainView::Chart; }));
    EXPECT_TRUE(app->chart_viewer.showing_still());
    EXPECT_EQ(app->chart_viewer.still_title(), saved);
    EXPECT_EQ(browser().panel.selected(), saved);

    frame([](Frame& f) { f.key_presses = {KeyPress{Key::Right}}; });
    ASSERT_TRUE(frames_until([&] { return !browser().opening; }));
    ASSERT_TRUE(app->status_message);
    EXPECT_THAT(app->status_message->text, ::testing::HasSubstr("The chart could not be opened"));
    EXPECT_THAT(app->status_message->text, ::testing::HasSubstr(damaged));
    EXPECT_EQ(app->chart_viewer.still_title(), saved);

    frame([](Frame& f) { f.key_presses = {KeyPress{Key::Right}, KeyPress{Key::Right}}; });
    ASSERT_TRUE(frames_until([&] { return app->chart_viewer.still_title() == newer; }));
    EXPECT_EQ(browser().panel.selected(), newer);
}

TEST_F(FolderViewTest, AMissingFolderSaysSoAndIsFollowedOnceMade) {
    fs::remove_all(received());
    start({}, "view = \"charts\"\n");
    frame();
    ASSERT_TRUE(frames_until([&] { return listing().state == ChartListing::State::Missing; }));
    EXPECT_THAT(frame().texts, ::testing::HasSubstr("does not exist yet"));
    fs::create_directories(received());
    ASSERT_TRUE(frames_until([&] { return listing().state == ChartListing::State::Ready; }));
    EXPECT_THAT(frame().texts, ::testing::HasSubstr("No charts in"));
}

// 5000 charts: the frames draw from the list the watching thread made, and only the cells on
// screen (and a row beyond) are ever asked for or made into textures.
TEST_F(FolderViewTest, AFolderOfThousandsCostsOnlyWhatIsShown) {
    const fs::path first = *write_chart_file(received(), chart_of(128, 64), 1736836200);
    for (int i = 1; i < 5000; ++i) {
        fs::create_hard_link(first,
                             received() / chart_file_name(1736836200 - i * 60, ChartFormat{}));
    }
    start({}, "view = \"charts\"\n");
    frame();
    ASSERT_TRUE(frames_until([&] { return listing().entries.size() == 5000; }));
    ASSERT_TRUE(frames_until([&] {
        return browser().loader.waiting() == 0 && browser().panel.thumbnails().textures() != 0 &&
               browser().panel.thumbnails().size() >= browser().panel.columns() * 2;
    }));
    for (int i = 0; i < 20; ++i) frame();
    const std::size_t columns = browser().panel.columns();
    // 720 - menu bar - toolbar leaves about three rows of 216 pixels; one more row is read ahead.
    EXPECT_LE(browser().panel.thumbnails().size(), columns * 5);
    EXPECT_LE(gui.recording_textures().created(),
              static_cast<int>(columns * 5) + 10);  // the strip's and the viewer's besides
}

}  // namespace
}  // namespace app::testing
