// The window's per-frame update, menus and chart saving on a headless GUI, without threads:
// no input device, and workers built by hand where a frame has to meet one.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <regex>

#include "main/chart_saving.hpp"
#include "main/manual.hpp"
#include "main/menus.hpp"
#include "main/tests/png_reader.hpp"
#include "main/tests/ui_fixture.hpp"
#include "shell/log.hpp"

namespace app::testing {
namespace {

using shell::Language;
using namespace menu_action;

// Builds a width×rows greyscale test image, row by row, where each pixel is its column scaled onto
// 0–255 and then XORed with its row index, so no two rows are equal. With width 905, column 904 of
// row 1 gives 904·255/904 = 255, and 255 ^ 1 = 254.
std::vector<std::uint8_t> ramp(std::uint64_t width, std::uint64_t rows) {
    std::vector<std::uint8_t> pixels(width * rows);
    for (std::uint64_t i = 0; i < pixels.size(); ++i) {
        // Multiplication and division bind tighter than ^, so the row index is XORed into the
        // already scaled column value. The cast then keeps the low byte once the row count passes
        // 255.
        pixels[i] = static_cast<std::uint8_t>((i % width) * 255 / (width - 1) ^ (i / width));
    }
    return pixels;
}

// A session and a feeder without threads, whose records the test drives itself.
struct HandBuiltWorkers {
    // Only the receive worker is always emplaced, so the frame sees a session. The file worker is
    // added only on request, and it reports completion through `finished`. Both are handed stop
    // flags that nothing in the tests sets.
    explicit HandBuiltWorkers(AudioState& audio, bool with_file = false) {
        audio.receive_worker.emplace(std::make_shared<std::atomic<bool>>(false), control, status,
                                     std::nullopt);
        if (with_file)
            audio.file_worker.emplace(std::make_shared<std::atomic<bool>>(false), finished,
                                      std::nullopt, 11025);
    }
    // The test keeps these shared handles so it can read the requests the frame sends, such as
    // stop, rearm and decline. It can also publish snapshots through `status` and mark the fed
    // file as done through `finished`.
    std::shared_ptr<SessionControl> control =
        std::make_shared<SessionControl>(PackedSessionSettings{});
    std::shared_ptr<SharedStatus> status = std::make_shared<SharedStatus>();
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
};

// Lists every entry of the folder without filtering, so a leftover temporary file would also be
// counted. The tests depend on this when they expect an empty folder.
std::vector<fs::path> saved_charts(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir)) found.push_back(entry.path());
    return found;
}

// ---- per-frame update ----

class UpdateTest : public UiFixture {};

// Until a frame reports the monitor size, no size is sent. The first known size of 1280×800 yields
// 1177.6×720. After that, `window_fitted` stays set, and a later size change sends nothing.
TEST_F(UpdateTest, WindowIsFittedOnceTheMonitorIsKnown) {
    start();
    auto commands = frame();  // no monitor size yet
    EXPECT_FALSE(commands.inner_size);
    EXPECT_FALSE(app->window_fitted);

    commands = frame([](Frame& f) { f.monitor_size = ImVec2(1280.0F, 800.0F); });
    ASSERT_TRUE(commands.inner_size);
    EXPECT_FLOAT_EQ(commands.inner_size->x, 1177.6F);
    EXPECT_FLOAT_EQ(commands.inner_size->y, 720.0F);
    EXPECT_TRUE(app->window_fitted);
    commands = frame([](Frame& f) { f.monitor_size = ImVec2(1000.0F, 600.0F); });
    EXPECT_FALSE(commands.inner_size) << "sent once only";
}

TEST_F(UpdateTest, WindowPlaceReportedByTheWindowSystemIsKeptInTheSettingsFile) {
    // The settings file starts with a user comment and a remembered place. A frame without
    // `window_rect` must leave it byte for byte.
    start({}, "# mine\nwindow_x = 1\nwindow_y = 2\nwindow_width = 300\nwindow_height = 200\n");
    frame();
    EXPECT_EQ(read_file(paths.config_file),
              "# mine\nwindow_x = 1\nwindow_y = 2\nwindow_width = 300\nwindow_height = 200\n")
        << "a frame that knows no place leaves the remembered one";
    // Once the window system reports a place, the file is rewritten. The user's comment stays
    // first, and the new place and the language are written after it.
    frame([](Frame& f) { f.window_rect = ScreenRect{40, 30, 1000, 700}; });
    // `rfind(text, 0)` can only match at position 0, so comparing the result with 0 checks that
    // the file begins with the expected text.
    EXPECT_EQ(read_file(paths.config_file)
                  .rfind("# mine\nwindow_x = 40\nwindow_y = 30\nwindow_width = 1000\n"
                         "window_height = 700\nlanguage = \"en\"\n",
                         0),
              0u)
        << read_file(paths.config_file);
}

TEST_F(UpdateTest, LargeMonitorSendsNoSize) {
    start();
    // A 1920×1080 monitor counts as fitted but gets no size command. The direct call shows a NaN
    // width giving 1280 and a height of 500 giving 460.
    const auto commands = frame([](Frame& f) { f.monitor_size = ImVec2(1920.0F, 1080.0F); });
    EXPECT_FALSE(commands.inner_size);
    EXPECT_TRUE(app->window_fitted);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const ImVec2 fitted = fitted_window_size(ImVec2(nan, 500.0F));
    EXPECT_EQ(fitted.x, 1280.0F);
    EXPECT_FLOAT_EQ(fitted.y, 460.0F);
}

TEST_F(UpdateTest, ExactlyOneStopRequestAfterAFedFile) {
    start();
    HandBuiltWorkers workers(app->audio_state, true);
    frame();
    EXPECT_FALSE(workers.control->stop_requested.load());

    // Marking the fed file finished is what makes the next frame ask the session to stop.
    workers.finished->store(true);
    const auto commands = frame();
    // `exchange(false)` reads the flag and clears it in one step. The later `load` can then only
    // see a request sent by the two frames that follow, and there should be none.
    EXPECT_TRUE(workers.control->stop_requested.exchange(false));
    EXPECT_TRUE(app->audio_state.wav_stop_sent);
    EXPECT_EQ(commands.repaint_after, std::optional(std::chrono::milliseconds(1000)))
        << "the fed file's worker is still held";
    frame();
    frame();
    EXPECT_FALSE(workers.control->stop_requested.load());
}

TEST_F(UpdateTest, ALaterStartsRecordingIsOpenedAndTheWindowRaised) {
    start();
    // The listener's socket lives under the fixture's root, so it does not clash with a running
    // instance.
    auto listener = InstanceListener::create((root / "velmaris-wefax.sock").string());
    ASSERT_TRUE(listener.has_value()) << listener.error();
    app->instance_listener = std::move(*listener);
    app->instance_listener->serve(nullptr);
    // No request has come yet, so the frame must not ask to raise the window.
    EXPECT_FALSE(frame().raise);

    const std::string socket = (root / "velmaris-wefax.sock").string();
    const std::string missing = (root / "no such.wav").string();
    // A request naming a missing file still raises the window. The open attempt then fails, and
    // the status shows the system's error text.
    ASSERT_TRUE(send_instance_request(socket, InstanceRequest{missing}).has_value());
    const auto opened = frame();
    EXPECT_TRUE(opened.raise);
    ASSERT_TRUE(frames_until_opened());
    EXPECT_EQ(app->status_message, "The recording could not be read: No such file or directory");
    EXPECT_FALSE(frame().raise) << "once per request";

    app->status_message.reset();
    // A request with no file only raises the window and leaves the status empty.
    ASSERT_TRUE(send_instance_request(socket, InstanceRequest{}).has_value());
    EXPECT_TRUE(frame().raise);
    EXPECT_FALSE(app->status_message);
}

// With nothing running, frames come only for the next attempt at live capture.
TEST_F(UpdateTest, NoRepaintRequestedWhenNothingRunsButTheNextCaptureAttempt) {
    start();
    // On the first frame the toolbar measures its groups and asks for another frame. A second
    // frame is needed before the repaint delay reflects only the capture retry.
    frame();  // the toolbar's first frame measures its groups
    frame();
    // Some time passes between this `now()` and the frame's own clock reading. That is why the
    // delay is expected above 29 s and at most 30 s, not exactly 30 s.
    app->audio_state.retry.next_attempt = ListenClock::now() + std::chrono::seconds(30);
    const auto after = frame().repaint_after;
    ASSERT_TRUE(after);
    EXPECT_GT(*after, std::chrono::seconds(29));
    EXPECT_LE(*after, std::chrono::seconds(30));
}

TEST_F(UpdateTest, WorkerErrorIsShownAndLoggedOnceUntilReplaced) {
    start();
    HandBuiltWorkers workers(app->audio_state);
    SessionSnapshot snapshot = idle_snapshot();
    snapshot.error = WorkerError{WorkerError::Unavailable{"reception"}};
    const std::string text = format_worker_error(*snapshot.error);
    publish_snapshot(*workers.status, snapshot);

    ::testing::internal::CaptureStderr();
    frame();
    frame();
    std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(app->status_message, text);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    EXPECT_NE(logged.find(text), std::string::npos);

    // Replacing the status with other text makes the next frame show the error again and log it
    // once more.
    app->status_message = "something else";
    ::testing::internal::CaptureStderr();
    frame();
    logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(app->status_message, text) << "the status still holds the error";
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
}

TEST_F(UpdateTest, CompletedChartIsSavedOnlyWithAutomaticSaving) {
    // Each pass starts a new app and resets it at the end, so the two settings are checked against
    // separate states.
    for (const bool auto_save : {true, false}) {
        start();
        app->auto_save = auto_save;
        HandBuiltWorkers workers(app->audio_state);
        SessionSnapshot snapshot = idle_snapshot();
        snapshot.state = 4;
        snapshot.lines = 3;
        snapshot.ioc = 1;
        snapshot.lpm_index = 0;
        // The same 905×3 ramp is sent both as live rows and as the completed chart. The strip then
        // holds 3 lines whether or not the chart is saved.
        snapshot.rows = RowUpdate{ramp(905, 3), 905, 0, false};
        snapshot.completed = CompletedChart{ramp(905, 3), 905, 3, 1, 0};
        publish_snapshot(*workers.status, snapshot);
        frame();

        // The completed chart is taken out of the copied status during the frame, so the same
        // chart is not saved again by a later frame.
        EXPECT_FALSE(app->audio_state.status.completed) << "released after the step";
        EXPECT_EQ(app->chart_strip.line_count, 3u);
        EXPECT_EQ(app->detected_format, (DetectedFormat{1, 0}));
        const auto files = saved_charts(paths.received_dir);
        if (auto_save) {
            ASSERT_EQ(files.size(), 1u);
            EXPECT_EQ(app->status_message, "Saved: " + files.front().string());
            // Removing the saved file leaves the folder empty for the next pass.
            fs::remove(files.front());
        } else {
            EXPECT_TRUE(files.empty());
            EXPECT_FALSE(app->status_message);
        }
        app.reset();
    }
}

// A chart that ended by itself, IOC 288 at 60 lines per minute, three lines.
SessionSnapshot completed_snapshot() {
    SessionSnapshot snapshot = idle_snapshot();
    snapshot.state = 4;
    snapshot.lines = 3;
    snapshot.ioc = 1;
    snapshot.lpm_index = 0;
    snapshot.rows = RowUpdate{ramp(905, 3), 905, 0, false};
    snapshot.completed = CompletedChart{ramp(905, 3), 905, 3, 1, 0};
    return snapshot;
}

// A save reads as done, a failure as a failure; the desktop hears of a save only while the
// window is not in front.
TEST_F(UpdateTest, SavesConfirmFailuresWarnAndTheDesktopIsToldWhileTheWindowIsBehind) {
    // Automatic saving is left at its default here, and the test expects one file to be written in
    // each pass.
    for (const bool focused : {true, false}) {
        start();
        HandBuiltWorkers workers(app->audio_state);
        publish_snapshot(*workers.status, completed_snapshot());
        frame([&](Frame& f) { f.focused = focused; });
        const auto files = saved_charts(paths.received_dir);
        ASSERT_EQ(files.size(), 1u);
        ASSERT_TRUE(app->status_message);
        EXPECT_EQ(app->status_message->tone, StatusTone::Confirmation);
        if (focused) {
            EXPECT_TRUE(desktop->notifications.empty());
        } else {
            // A notification carries a title line and then the saved file's full path.
            EXPECT_EQ(desktop->notifications,
                      std::vector<std::string>{"Chart saved\n" + files.front().string()});
        }
        fs::remove(files.front());
        app.reset();
    }

    start();
    // Removing the received folder makes the save fail. As the folder test below shows, the save
    // does not create the folder again.
    fs::remove_all(paths.received_dir);
    HandBuiltWorkers workers(app->audio_state);
    publish_snapshot(*workers.status, completed_snapshot());
    frame([&](Frame& f) { f.focused = false; });
    ASSERT_TRUE(app->status_message);
    EXPECT_TRUE(app->status_message->text.starts_with("The chart could not be saved: "));
    EXPECT_EQ(app->status_message->tone, StatusTone::Error);
    // The error tone and the missing notification together set a failure apart from a save.
    EXPECT_TRUE(desktop->notifications.empty()) << "a failure is not a chart received";
}

TEST_F(UpdateTest, ASavedChartLetsTheSessionListenAgainAndStaysUntilTheNextReception) {
    start();
    HandBuiltWorkers workers(app->audio_state);
    publish_snapshot(*workers.status, completed_snapshot());
    frame();
    ASSERT_EQ(saved_charts(paths.received_dir).size(), 1u);
    // A successful save asks the session to listen again. The flag is cleared by the exchange so
    // that the end of the test can check that no new request follows.
    EXPECT_TRUE(workers.control->rearm_requested.exchange(false));
    EXPECT_FALSE(workers.control->rearm_declined.load());

    // Listening again: the chart stays, and saving it by hand still names its format.
    publish_snapshot(*workers.status, idle_snapshot());
    // Two idle frames clear the detected format but leave the strip's three lines in place.
    frame();
    frame();
    EXPECT_EQ(app->chart_strip.line_count, 3u);
    EXPECT_EQ(app->detected_format.ioc, wefax::IOC_NONE_BYTE);
    // The hand save still produces an IOC288-60LPM name even though `detected_format` is now
    // cleared, so the name does not come from that field here.
    request_save_chart(*app);
    const auto files = saved_charts(paths.received_dir);
    // Both saves can fall in the same second. The second one then gets a "-2" suffix instead of
    // overwriting, which is why the pattern allows it.
    ASSERT_EQ(files.size(), 2u) << "the second save of the same second does not replace the first";
    for (const auto& file : files) {
        EXPECT_TRUE(std::regex_match(file.filename().string(),
                                     std::regex(R"(\d{8}-\d{6}-IOC288-60LPM(-2)?\.png)")))
            << file;
    }

    // The next reception begins: the strip empties.
    SessionSnapshot starting = idle_snapshot();
    // In these tests, state 1 is the start of a new reception. It empties the strip and sends no
    // rearm request.
    starting.state = 1;
    publish_snapshot(*workers.status, starting);
    frame();
    EXPECT_EQ(app->chart_strip.line_count, 0u);
    EXPECT_FALSE(workers.control->rearm_requested.load());
}

TEST_F(UpdateTest, AChartThatCouldNotBeSavedIsKept) {
    start();
    // A folder below a plain file cannot be written, whoever runs the test.
    std::ofstream(root / "plain-file") << "x";
    app->paths.received_dir = (root / "plain-file" / "Received").string();
    HandBuiltWorkers workers(app->audio_state);
    publish_snapshot(*workers.status, completed_snapshot());
    frame();
    EXPECT_EQ(app->status_message, "The chart could not be saved: Not a directory");
    // When the save fails, the session is told not to listen again: the decline flag is set and
    // the rearm flag stays clear.
    EXPECT_TRUE(workers.control->rearm_declined.load());
    EXPECT_FALSE(workers.control->rearm_requested.load());
    SessionSnapshot starting = idle_snapshot();
    starting.state = 1;
    publish_snapshot(*workers.status, starting);
    // After a failed save, a new reception starting does not clear the strip. Only rows from a new
    // chart replace it.
    frame();
    EXPECT_EQ(app->chart_strip.line_count, 3u) << "only the rows of a new chart replace it";
}

TEST_F(UpdateTest, ReceivingStateIsToldToTheDesktopOnChange) {
    start();
    HandBuiltWorkers workers(app->audio_state);
    // The six states give two receiving reports, true and then false. So a repeated state, or a
    // change that keeps the receiving value, tells the desktop nothing.
    for (const std::uint64_t state : {1, 2, 3, 3, 4, 0}) {
        SessionSnapshot snapshot = idle_snapshot();
        snapshot.state = state;
        publish_snapshot(*workers.status, snapshot);
        frame();
    }
    EXPECT_EQ(desktop->receiving, (std::vector<bool>{true, false}));
}

TEST_F(UpdateTest, TextsFromOutsideTheProgramAreDrawnWithTheirGlyphs) {
    auto database = FontDatabase::load();
    // The test is skipped when the font database cannot be loaded or lacks the Japanese CJK face
    // at the interface weight. The glyph checks below depend on that face.
    if (!database || !database->find("Noto Sans CJK JP", UI_FONT_WEIGHT)) {
        GTEST_SKIP() << "the CJK font is not installed";
    }
    gui.set_fonts(choose_interface_fonts());
    // A device listed after a fault, and a chart saved into a folder named in Japanese.
    start({fake_device("Микрофон")});
    app->status_message = "Saved: /home/u/Pictures/鰯雲/20260101-000000-IOC576-120LPM.png";
    frame();
    // The first frame finds the missing characters, and the font atlas is rebuilt once before the
    // next frame. The counter therefore rises by exactly one.
    const int builds = gui.font_builds();
    frame();
    EXPECT_EQ(gui.font_builds(), builds + 1) << "built once more, between two frames";
    const ImFont* font = ImGui::GetFont();
    // `FindGlyphNoFallback` returns null for a character that is not in the atlas, so a non-null
    // result proves the glyph was really added.
    for (const ImWchar c : {0x9C2F, 0x96F2, 0x041C, 0x0444}) {  // 鰯 雲 М ф
        EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << std::hex << c;
    }

    // A character no font holds is asked for once, not on every frame.
    app->status_message = "The chart could not be saved: \uE0FF";
    frame();
    frame();
    frame();
    EXPECT_EQ(gui.font_builds(), builds + 2);
    EXPECT_EQ(ImGui::GetFont()->FindGlyphNoFallback(0xE0FF), nullptr);
}

TEST_F(UpdateTest, ZoomBeyondTheBoundIsClampedAndPushedBack) {
    start();
    // A zoom factor of 3.5 from the window system is above the bound. The app clamps it to 3.0 and
    // sends 3.0 back, once.
    gui.set_zoom_factor(3.5F);
    const auto commands = frame();
    EXPECT_EQ(app->ui_scale, 3.0F);
    EXPECT_EQ(commands.zoom_factor, std::optional(3.0F));
    EXPECT_FALSE(frame().zoom_factor) << "nothing to push once they agree";
}

TEST_F(UpdateTest, TitleIsSentWhenItChanges) {
    start();
    // Clearing the remembered title forces the next frame to send it, and an unchanged title is
    // not sent again.
    app->title.clear();
    EXPECT_EQ(frame().title, std::optional<std::string>(titled_version()));
    EXPECT_FALSE(frame().title);
    HandBuiltWorkers workers(app->audio_state);
    SessionSnapshot snapshot = idle_snapshot();
    snapshot.state = 3;
    publish_snapshot(*workers.status, snapshot);
    // Once state 3 is published, the title gets a RECEIVING suffix in the same frame.
    EXPECT_EQ(frame().title, std::optional<std::string>(titled_version() + " — RECEIVING"));
}

TEST_F(UpdateTest, QuitChosenInTheMenuWritesTheSettingsBeforeClosing) {
    start();
    frame();
    ImGuiIO& io = ImGui::GetIO();
    // Input given during a frame reaches ImGui at the next one; `last` prepares the frame in
    // which the click lands.
    const auto click = [&](ImVec2 at, const std::function<void(Frame&)>& last = {}) {
        frame([&](Frame&) { io.MousePos = at; });
        frame([&](Frame&) { io.MouseDown[0] = true; });
        frame([&](Frame&) { io.MouseDown[0] = false; });
        return frame(last);
    };
    // "File" is the first entry of the bar along the top edge.
    const float bar = ImGui::GetFrameHeight();
    // x = 12 and half the frame height land inside "File" on the menu bar.
    click(ImVec2(12.0F, bar / 2));
    // ImGui names the first open menu popup "##Menu_00".
    ImGuiWindow* menu = ImGui::FindWindowByName("##Menu_00");
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->Active);
    EXPECT_FALSE(app->quit_requested);
    // An empty settings file shows that opening a menu writes nothing.
    EXPECT_EQ(read_file(paths.config_file), "") << "nothing changed yet";

    // Quit is the menu's last entry; an option changes in the same frame.
    const ImVec2 quit(menu->Pos.x + 20.0F,
                      menu->Pos.y + menu->Size.y - ImGui::GetStyle().WindowPadding.y - 4.0F);
    // `auto_save` is switched off in the very frame that handles Quit. Finding "auto_save = false"
    // in the file shows the settings are written after that change and before the close.
    const auto commands = click(quit, [&](Frame&) { app->auto_save = false; });
    EXPECT_TRUE(app->quit_requested);
    EXPECT_TRUE(commands.close);
    EXPECT_NE(read_file(paths.config_file).find("auto_save = false"), std::string::npos)
        << read_file(paths.config_file);
}

// The toolbar's height in rows of widgets once its groups have been measured.
float toolbar_rows() {
    const ImGuiWindow* toolbar = ImGui::FindWindowByName("toolbar");
    // Returns 0 before the toolbar window exists. Otherwise it divides the height by one widget
    // row plus spacing, so about 3 means two rows plus padding.
    return toolbar == nullptr ? 0.0F : toolbar->Size.y / ImGui::GetFrameHeightWithSpacing();
}

TEST_F(UpdateTest, ToolbarGroupsAreMeasuredOnceAndFitOneRowWhenWide) {
    start();
    // Measuring the groups on the first frame asks for a repaint so the laid-out frame follows.
    EXPECT_TRUE(frame().repaint_after) << "the first frame measures the groups";
    frame();
    frame();
    // Two rows of widgets (groups, status) and the panel's padding and spacing.
    EXPECT_GT(toolbar_rows(), 2.5F);
    EXPECT_LT(toolbar_rows(), 3.5F);
}

class NarrowWindowTest : public UiFixture {
  protected:
    // At 520 px wide the toolbar's groups cannot share one row.
    NarrowWindowTest() : UiFixture(ImVec2(520.0F, 600.0F)) {}
};

TEST_F(NarrowWindowTest, GroupsThatDoNotFitWrapWholeOntoFurtherRows) {
    start();
    for (int i = 0; i < 4; ++i) frame();
    // Over 4.5 rows means at least three rows of groups plus the status row, which shows that
    // groups wrap whole and are not split.
    EXPECT_GT(toolbar_rows(), 4.5F) << "at least three rows of groups above the status row";
    const ImGuiWindow* toolbar = ImGui::FindWindowByName("toolbar");
    ASSERT_NE(toolbar, nullptr);
    // The toolbar's bottom edge must match the 600 px window height.
    EXPECT_FLOAT_EQ(toolbar->Pos.y + toolbar->Size.y, 600.0F) << "along the bottom edge";
}

class VeryNarrowWindowTest : public UiFixture {
  protected:
    // At 420 px, the status row must give up space without cutting the state label.
    VeryNarrowWindowTest() : UiFixture(ImVec2(420.0F, 600.0F)) {}
};

TEST_F(VeryNarrowWindowTest, StateLabelStaysWholeAndTheMessageTakesWhatIsLeft) {
    start();
    HandBuiltWorkers workers(app->audio_state);
    SessionSnapshot snapshot = idle_snapshot();
    snapshot.state = 3;
    snapshot.lines = 1234;
    snapshot.ioc = 1;
    // With ioc 1 and lpm_index 2, the label reads "IOC 288 / 100 LPM", as in the expected text
    // below.
    snapshot.lpm_index = 2;
    publish_snapshot(*workers.status, snapshot);
    app->status_message = "The chart could not be saved: No space left on device";
    for (int i = 0; i < 4; ++i) frame();

    const ImGuiWindow* toolbar = ImGui::FindWindowByName("toolbar");
    ASSERT_NE(toolbar, nullptr);
    // The usable width is the toolbar's width minus the window padding on both sides.
    const float inner = toolbar->Size.x - 2 * ImGui::GetStyle().WindowPadding.x;
    const std::string state = "RECEIVING · IOC 288 / 100 LPM · 1234 lines";
    // The precondition is that the full label fits at all. Otherwise the check below could not
    // tell clipping from a missing label.
    ASSERT_LT(ImGui::CalcTextSize(state.c_str()).x, inner);
    // The state label is the last item of the status row, which is the widest of the panel.
    EXPECT_LE(toolbar->ContentSize.x, inner);
    const ImGuiWindow* message = nullptr;
    // ImGui names child windows with the parent's name, a slash and an id suffix, so the message
    // region is found by prefix.
    for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (std::string_view(window->Name).starts_with("toolbar/status-message")) message = window;
    }
    ASSERT_NE(message, nullptr);
    EXPECT_GT(message->Size.x, 20.0F) << "the meters give way before the message is squeezed out";
}

// ---- menus ----

class MenuTest : public UiFixture {};

// `at` throws for a missing index, and `std::get` throws if the item is not a submenu, so a
// changed menu layout fails the test loudly.
const menu_item::Submenu& submenu(const Menu& menu, std::size_t index) {
    return std::get<menu_item::Submenu>(menu.items.at(index).kind);
}

TEST_F(MenuTest, ModelInBothLanguagesWithoutADevice) {
    start();
    // The fixture starts with no device, so the device submenu holds only a disabled placeholder.
    auto menus = build_menu_model(*app);
    ASSERT_EQ(menus.size(), 4u);
    EXPECT_EQ(menus[0].label, "File");
    EXPECT_EQ(menus[0].items, (std::vector<MenuItem>{
                                  {menu_item::Command{"Open Recording…", OpenRecording{}}},
                                  {menu_item::Command{"Save Chart…", SaveChart{}}},
                                  {menu_item::Separator{}},
                                  {menu_item::Command{"Open Received Folder", OpenFolder{false}}},
                                  {menu_item::Command{"Open Config Folder", OpenFolder{true}}},
                                  {menu_item::Separator{}},
                                  {menu_item::Command{"Quit", Quit{}}}}));
    // The last entry of the View menu shows the current zoom, 100% at start.
    EXPECT_EQ(menus[1].items.back(),
              (MenuItem{menu_item::Command{"Reset Zoom (100%)", ZoomReset{}}}));
    const auto& devices = submenu(menus[2], 0);
    EXPECT_EQ(devices.label, "Input device");
    EXPECT_EQ(devices.items, (std::vector<MenuItem>{{menu_item::Disabled{"No input device"}}}));
    // Line-rate detection starts on and narrow shift starts off, and each toggle's check mark
    // follows its option.
    EXPECT_EQ(
        menus[2].items[2],
        (MenuItem{menu_item::Toggle{
            "Detect Line Rate", ToggleOption{&ReceptionOptions::infer_lines_per_minute}, true}}));
    EXPECT_EQ(menus[2].items[3],
              (MenuItem{menu_item::Toggle{"Narrow Shift (±150 Hz)",
                                          ToggleOption{&ReceptionOptions::narrow_shift}, false}}));
    EXPECT_EQ(menus[3].items,
              (std::vector<MenuItem>{{menu_item::Command{"Manual", OpenManual{}}}}));

    // Switching the language rebuilds every label, including the disabled placeholder and the
    // language list. In the language list, only Japanese is checked.
    apply_menu_action(*app, SetLanguage{Language::Ja});
    menus = build_menu_model(*app);
    EXPECT_EQ(menus[0].label, "ファイル");
    EXPECT_EQ(menus[3].label, "ヘルプ");
    EXPECT_EQ(submenu(menus[2], 0).items,
              (std::vector<MenuItem>{{menu_item::Disabled{"入力デバイスなし"}}}));
    const auto& languages = submenu(menus[2], 6);
    EXPECT_EQ(languages.label, "言語");
    EXPECT_EQ(
        languages.items,
        (std::vector<MenuItem>{{menu_item::Toggle{"English", SetLanguage{Language::En}, false}},
                               {menu_item::Toggle{"日本語", SetLanguage{Language::Ja}, true}}}));
}

TEST_F(MenuTest, DesktopLanguageAtAFirstStartAndTheFilesLanguageAfterwards) {
    // With no settings file, the desktop's language decides. Only a later change writes a file,
    // and that file records the language then in use.
    start({}, "", Language::Ja);
    EXPECT_EQ(build_menu_model(*app)[0].label, "ファイル");
    frame();
    EXPECT_EQ(read_file(paths.config_file), "") << "a first start writes nothing by itself";
    apply_menu_action(*app, ToggleAutoSave{});
    frame();
    EXPECT_NE(read_file(paths.config_file).find("language = \"ja\"\n"), std::string::npos);

    app.reset();
    // Once the file names a language, it overrides the desktop's language at the next start.
    start({}, "language = \"en\"\n", Language::Ja);
    EXPECT_EQ(build_menu_model(*app)[0].label, "File");
}

TEST_F(MenuTest, DeviceLabelHoldingNumberSignsIsDrawnWhole) {
    // ImGui would read what follows "##" as an id and show only "Card ".
    const std::string label = "Card ##1 (rear) ###";
    start({fake_device(label)});
    const auto menus = build_menu_model(*app);
    const auto& devices = submenu(menus[2], 0).items;
    // The label appears unchanged in both the toggle text and the `SelectDevice` action.
    ASSERT_EQ(devices,
              (std::vector<MenuItem>{{menu_item::Toggle{label, SelectDevice{label}, true}}}));
    float drawn = 0.0F;
    float whole = 0.0F;
    gui.run_frame([&](Frame&) {
        ImGui::Begin("items");
        show_menu_items(devices);
        drawn = ImGui::GetCurrentWindow()->DC.MenuColumns.Widths[1];
        // With the third argument false, `CalcTextSize` measures the text past "##". The width is
        // floored to match what ImGui stores for menu columns.
        whole = std::floor(ImGui::CalcTextSize(label.c_str(), nullptr, false).x);
        ImGui::End();
    });
    EXPECT_GT(whole, 0.0F);
    // Equal widths show that the whole label was drawn and not cut at "##".
    EXPECT_EQ(drawn, whole);
}

TEST_F(MenuTest, EntriesShowTheirShortcutKeys) {
    start();
    const auto menus = build_menu_model(*app);
    // The widest key text of each menu sets its shortcut column.
    const struct {
        std::size_t menu;
        const char* widest;
    } cases[] = {{0, "Ctrl+S"}, {1, "Ctrl++"}, {3, "F1"}};
    for (const auto& c : cases) {
        float drawn = 0.0F;
        float wanted = 0.0F;
        gui.run_frame([&](Frame&) {
            ImGui::Begin("items");
            show_menu_items(menus[c.menu].items);
            // Column 2 of `MenuColumns` is the shortcut column. Its width is the widest shortcut
            // drawn in the window.
            drawn = ImGui::GetCurrentWindow()->DC.MenuColumns.Widths[2];
            wanted = std::floor(ImGui::CalcTextSize(c.widest).x);
            ImGui::End();
        });
        EXPECT_GT(wanted, 0.0F);
        EXPECT_EQ(drawn, wanted) << c.widest;
    }
    // Settings has none.
    float none = -1.0F;
    gui.run_frame([&](Frame&) {
        ImGui::Begin("items");
        show_menu_items(menus[2].items);
        none = ImGui::GetCurrentWindow()->DC.MenuColumns.Widths[2];
        ImGui::End();
    });
    EXPECT_EQ(none, 0.0F);
}

TEST_F(MenuTest, TheViewSwitchesWithOneKeyOrTheViewMenuAndIsRememberedAcrossStarts) {
    start();
    // Only the first three View entries are the view choices. The zoom entries follow them.
    const auto view_items = [&] {
        const auto items = build_menu_model(*app)[1].items;
        return std::vector<MenuItem>(items.begin(), items.begin() + 3);
    };
    EXPECT_EQ(view_items(),
              (std::vector<MenuItem>{
                  {menu_item::Toggle{"Chart Strip", ShowView{MainView::Strip}, true}},
                  {menu_item::Toggle{"Chart", ShowView{MainView::Chart}, false}},
                  {menu_item::Toggle{"Received Charts", ShowView{MainView::Folder}, false}}}));
    const struct {
        Key key;
        MainView view;
        const char* written;
    } cases[] = {{Key::Two, MainView::Chart, "view = \"chart\"\n"},
                 {Key::Three, MainView::Folder, "view = \"charts\"\n"},
                 {Key::One, MainView::Strip, "view = \"strip\"\n"},
                 {Key::Two, MainView::Chart, "view = \"chart\"\n"}};
    for (const auto& c : cases) {
        frame([&](Frame& f) { f.key_presses.push_back(KeyPress{c.key, true, false}); });
        EXPECT_EQ(app->main_view, c.view) << c.written;
        EXPECT_NE(read_file(paths.config_file).find(c.written), std::string::npos)
            << read_file(paths.config_file);
    }
    // After Ctrl+2, the menu's check mark has moved to "Chart".
    EXPECT_EQ(view_items()[1],
              (MenuItem{menu_item::Toggle{"Chart", ShowView{MainView::Chart}, true}}));
    frame([&](Frame& f) { f.key_presses.push_back(KeyPress{Key::Two, false, false}); });
    EXPECT_EQ(app->main_view, MainView::Chart) << "without Ctrl the key is the viewer's";

    // Starting again with the saved text brings back the chart view. Its window then exists after
    // the first frame.
    const std::string kept = read_file(paths.config_file);
    app.reset();
    start({}, kept);
    EXPECT_EQ(app->main_view, MainView::Chart);
    frame();
    EXPECT_NE(ImGui::FindWindowByName("chart"), nullptr);
    // The menu action switches the view directly, without a frame.
    apply_menu_action(*app, ShowView{MainView::Strip});
    EXPECT_EQ(app->main_view, MainView::Strip);
}

TEST_F(MenuTest, ZoomStepsAccumulateInSinglePrecisionWithinTheBounds) {
    start();
    // Each ZoomIn adds a step in float. Twenty steps from 1.0 reach 2.9999993 instead of 3.0, but
    // the label still rounds to 300%.
    for (int i = 0; i < 20; ++i) apply_menu_action(*app, ZoomIn{});
    EXPECT_EQ(app->ui_scale, 2.9999993F);
    EXPECT_EQ(build_menu_model(*app)[1].items.back(),
              (MenuItem{menu_item::Command{"Reset Zoom (300%)", ZoomReset{}}}));
    // One more step would pass 3.0, so it is clamped to 3.0, and any further step stays at 3.0.
    apply_menu_action(*app, ZoomIn{});
    EXPECT_EQ(app->ui_scale, 3.0F);
    apply_menu_action(*app, ZoomIn{});
    EXPECT_EQ(app->ui_scale, 3.0F);

    apply_menu_action(*app, ZoomReset{});
    // One step down from 1.0 gives the float nearest 0.9. Nine more steps would reach about 0, so
    // the value is clamped at the lower bound of 0.5.
    apply_menu_action(*app, ZoomOut{});
    EXPECT_EQ(app->ui_scale, 0.8999999761581421F);
    for (int i = 0; i < 9; ++i) apply_menu_action(*app, ZoomOut{});
    EXPECT_EQ(app->ui_scale, 0.5F);

    // 1.1 is shown as 110%, rounded and not truncated, even though the float lies slightly off
    // 1.1.
    app->ui_scale = 1.1F;
    EXPECT_EQ(build_menu_model(*app)[1].items.back(),
              (MenuItem{menu_item::Command{"Reset Zoom (110%)", ZoomReset{}}}));
}

TEST_F(MenuTest, LanguageAndOptions) {
    start();
    // A mark in the bundle survives only when the localizer is left as it is.
    app->localizer.bundle.locales.push_back("x-mark");
    apply_menu_action(*app, SetLanguage{Language::En});
    EXPECT_EQ(app->localizer.bundle.locales.back(), "x-mark") << "the current language is kept";
    apply_menu_action(*app, SetLanguage{Language::Ja});
    EXPECT_EQ(app->localizer.language, Language::Ja);
    EXPECT_NE(app->localizer.bundle.locales.back(), "x-mark");
    apply_menu_action(*app, SetLanguage{Language::En});

    const PackedSessionSettings packed = app->audio_state.session_settings;
    // Reception options are packed again into the session settings as soon as they are toggled.
    apply_menu_action(*app, ToggleOption{&ReceptionOptions::infer_lines_per_minute});
    EXPECT_FALSE(app->reception.infer_lines_per_minute);
    EXPECT_NE(app->audio_state.session_settings, packed) << "pushed to the session settings";
    apply_menu_action(*app, ToggleOption{&ReceptionOptions::narrow_shift});
    EXPECT_TRUE(app->reception.narrow_shift);
    EXPECT_EQ(app->audio_state.session_settings, pack_session_settings(app->reception));
    const PackedSessionSettings after = app->audio_state.session_settings;
    // Automatic saving belongs to the app, so the packed session settings stay as they were.
    apply_menu_action(*app, ToggleAutoSave{});
    EXPECT_FALSE(app->auto_save);
    EXPECT_EQ(app->audio_state.session_settings, after) << "not a session option";

    // A name that matches no device leaves the choice empty.
    apply_menu_action(*app, SelectDevice{"nothing of that name"});
    EXPECT_FALSE(app->audio_state.chosen_device);
    apply_menu_action(*app, Quit{});
    EXPECT_TRUE(app->quit_requested);
}

TEST_F(MenuTest, FoldersAndManualThroughTheDesktop) {
    start();
    apply_menu_action(*app, OpenFolder{true});
    apply_menu_action(*app, OpenFolder{false});
    // `OpenFolder{true}` opens the config folder and `OpenFolder{false}` opens the received
    // folder. Both are under the fixture's root, and a success leaves the status alone.
    EXPECT_EQ(desktop->folders, (std::vector<fs::path>{root / "config", root / "Received"}));
    EXPECT_FALSE(app->status_message);

    // From here on, every desktop call fails with ENOENT, and the message uses the system's text.
    desktop->failure = std::make_error_code(std::errc::no_such_file_or_directory);
    apply_menu_action(*app, OpenFolder{false});
    EXPECT_EQ(app->status_message, "The folder could not be opened: No such file or directory");
    ::setenv("VELMARIS_MANUAL_URL", "https://example.org/m", 1);
    apply_menu_action(*app, OpenManual{});
    ::unsetenv("VELMARIS_MANUAL_URL");
    EXPECT_EQ(desktop->urls.back(), "https://example.org/m");
    EXPECT_EQ(app->status_message,
              "The manual could not be opened in a browser: No such file or directory");
}

TEST(ManualUrl, VariableUsedUnchangedWhenItHoldsMoreThanWhiteSpace) {
    // Falls back to the default when the variable is null or empty. It also falls back when the
    // variable holds only white space, including Unicode spaces, or is not valid UTF-8, overlong
    // forms included.
    EXPECT_EQ(manual_url(nullptr, "file:///m"), "file:///m");
    EXPECT_EQ(manual_url("", "file:///m"), "file:///m");
    EXPECT_EQ(manual_url(" \t\n", "file:///m"), "file:///m");
    EXPECT_EQ(manual_url("\u3000\u00a0\u2028", "file:///m"),
              "file:///m");                                            // Unicode white space only
    EXPECT_EQ(manual_url("http://x/\xff", "file:///m"), "file:///m");  // not UTF-8
    EXPECT_EQ(manual_url("\xc0\xaf", "file:///m"), "file:///m");       // overlong
    // Any other value is returned unchanged, with surrounding spaces and non-ASCII characters
    // kept.
    EXPECT_EQ(manual_url(" https://example.org/m ", "file:///m"), " https://example.org/m ");
    EXPECT_EQ(manual_url("file:///usr/share/doc/é", "file:///m"), "file:///usr/share/doc/é");
}

TEST(ManualUrl, InstalledCopyBesideTheProgramElseTheSourceTreesAsFileAddresses) {
    // The process id keeps runs apart. The space and "#" in the name check that file addresses are
    // encoded.
    const fs::path root = fs::temp_directory_path() / fmt::format("wefax manual #{}", ::getpid());
    const fs::path program = root / "bin/velmaris-wefax";
    const fs::path installed = (program.parent_path() / MANUAL_FROM_PROGRAM).lexically_normal();
    const fs::path source = root / "src/doc/manual/index.html";
    // Only spaces and "#" are percent-encoded here, which is enough for the paths this test
    // builds.
    const auto encoded = [&](const fs::path& path) {
        std::string url = "file://" + path.string();
        for (std::size_t at = 0; (at = url.find_first_of(" #", at)) != std::string::npos;) {
            url.replace(at, 1, url[at] == ' ' ? "%20" : "%23");
        }
        return url;
    };
    fs::create_directories(source.parent_path());
    // With neither copy present, the installed location is still returned.
    EXPECT_EQ(bundled_manual_url(program, source), encoded(installed)) << "neither exists";
    std::ofstream(source) << "<html>";
    // Only the source manual exists, so its address is chosen.
    EXPECT_EQ(bundled_manual_url(program, source), encoded(source));
    fs::create_directories(installed.parent_path());
    std::ofstream(installed) << "<html>";
    // When both copies exist, the installed copy beside the program wins.
    EXPECT_EQ(bundled_manual_url(program, source), encoded(installed));
    EXPECT_TRUE(encoded(installed).ends_with("/share/velmaris-wefax/manual/index.html"));
    fs::remove_all(root);

    // A space becomes %20, "%" becomes %25, and ü is encoded as its two UTF-8 bytes, %C3%BC.
    EXPECT_EQ(file_url("/a b/ü%.html"), "file:///a%20b/%C3%BC%25.html");
    // Run from the build tree, the program finds the source tree's manual.
    EXPECT_EQ(bundled_manual_url(running_program()), file_url(SOURCE_MANUAL));
    EXPECT_TRUE(fs::is_regular_file(SOURCE_MANUAL));
}

// ---- chart saving ----

class SaveTest : public UiFixture {
  protected:
    void hold_lines(std::uint64_t width, std::uint64_t rows) {
        // Fills the strip with a ramp image of the given size without a frame or a session.
        append_strip_rows(app->chart_strip, RowUpdate{ramp(width, rows), width, 0, false});
    }
};

TEST_F(SaveTest, NothingToSaveWithAnEmptyStrip) {
    start();
    request_save_chart(*app);
    // An empty strip saves nothing. It shows a notice in the current language instead, here in
    // English and then in Japanese.
    EXPECT_EQ(app->status_message, "Nothing has been received yet");
    apply_menu_action(*app, SetLanguage{Language::Ja});
    request_save_chart(*app);
    EXPECT_EQ(app->status_message, "まだ何も受信していません");
    EXPECT_TRUE(saved_charts(paths.received_dir).empty());
}

TEST_F(SaveTest, StripIsSavedUnderTheDetectedFormat) {
    struct Case {
        DetectedFormat format;
        std::uint64_t width;
        const char* suffix;
    };
    // With nothing detected, a 1810-wide strip is named IOC576-120LPM. Code 1 with index 0 gives
    // IOC288-60LPM, and code 0 with index 5 gives IOC576-240LPM.
    const Case cases[] = {
        {{wefax::IOC_NONE_BYTE, 0}, 1810, "-IOC576-120LPM.png"},  // nothing detected
        {{1, 0}, 905, "-IOC288-60LPM.png"},
        {{0, 5}, 1810, "-IOC576-240LPM.png"},
    };
    for (const Case& c : cases) {
        start();
        hold_lines(c.width, 6);
        app->detected_format = c.format;
        request_save_chart(*app);
        const auto files = saved_charts(paths.received_dir);
        ASSERT_EQ(files.size(), 1u);
        const std::string name = files.front().filename().string();
        EXPECT_TRUE(std::regex_match(name, std::regex(std::string(R"(\d{8}-\d{6})") + c.suffix)))
            << name;
        EXPECT_EQ(app->status_message, "Saved: " + files.front().string());
        const auto image = read_png(files.front());
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, 6u);
        // The decoded PNG must match the strip's buffer byte for byte, so rows are written top to
        // bottom in the order received.
        EXPECT_EQ(image->pixels, app->chart_strip.pixels) << "first line at the top";
        fs::remove(files.front());
        app.reset();
    }
}

TEST_F(SaveTest, DeletedFolderFailsWithTheSystemTextAndIsNotCreated) {
    start();
    hold_lines(905, 4);
    // Deleting the received folder makes the save fail with ENOENT, and the folder is not created
    // again.
    fs::remove_all(paths.received_dir);
    request_save_chart(*app);
    EXPECT_EQ(app->status_message, "The chart could not be saved: No such file or directory");
    EXPECT_FALSE(fs::exists(paths.received_dir));
}

TEST_F(SaveTest, FileSizeLimitFailsWithTheSystemTextAndLeavesNoTemporaryFile) {
    start();
    // Noise, so that the PNG file cannot come in under the limit.
    std::vector<std::uint8_t> noise(905 * 40);
    std::uint32_t seed = 12345;
    // A linear congruential sequence keeps the top byte of each state, which makes the noise the
    // same on every run.
    for (auto& pixel : noise)
        pixel = static_cast<std::uint8_t>((seed = seed * 1664525 + 1013904223) >> 24);
    append_strip_rows(app->chart_strip, RowUpdate{noise, 905, 0, false});

    // As the program runs: SIGXFSZ ignored, so that the write fails with EFBIG.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, writing past the limit fails with EFBIG instead of ending the process.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 4000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    request_save_chart(*app);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(app->status_message, "The chart could not be saved: File too large");
    // An empty folder shows that the partly written temporary file was removed.
    EXPECT_TRUE(saved_charts(paths.received_dir).empty()) << "the temporary file is removed";
}

TEST_F(SaveTest, ChartWithTheWrongPixelCountIsRefused) {
    start();
    app->status_message = "before";
    // A buffer one byte short of 905×3 = 2715 is refused, and the earlier status is replaced.
    save_chart(*app, CompletedChart{std::vector<std::uint8_t>(905 * 3 - 1), 905, 3, 1, 0});
    EXPECT_EQ(app->status_message, "The chart could not be saved: the chart has no pixels to save");
    // Zero width and zero rows with no pixels are also refused.
    save_chart(*app, CompletedChart{{}, 0, 0, 0, 3});
    EXPECT_EQ(app->status_message, "The chart could not be saved: the chart has no pixels to save");
    // A product that wraps around 64 bits must not pass for the pixel count.
    save_chart(*app, CompletedChart{std::vector<std::uint8_t>(2), 1ULL << 63, 2, 0, 3});
    EXPECT_EQ(app->status_message, "The chart could not be saved: the chart has no pixels to save");
    EXPECT_TRUE(saved_charts(paths.received_dir).empty());
}

}  // namespace
}  // namespace app::testing
