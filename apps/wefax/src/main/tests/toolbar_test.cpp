// The toolbar's controls clicked on a headless GUI: the widgets are found by their ids, the
// session is a hand-built one whose control block the test reads.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <set>

#include "main/menus.hpp"
#include "main/tests/ui_fixture.hpp"
#include "ui/tests/pointer.hpp"

namespace app::testing {
namespace {

// A UiFixture whose app has a receive worker built on this fixture's control and status. The
// toolbar's buttons therefore act on a SessionControl the test can read, and the state it shows
// comes from snapshots the test publishes. SetUp draws two frames before any test looks up or
// clicks a widget.
class ToolbarTest : public UiFixture {
  protected:
    void SetUp() override {
        UiFixture::SetUp();
        start();
        // The worker holds the same control and status objects the fixture keeps, so whatever the
        // toolbar pushes lands where the assertions look.
        app->audio_state.receive_worker.emplace(std::make_shared<std::atomic<bool>>(false), control,
                                                status, std::nullopt);
        frame();
        frame();
    }

    // These helpers forward to Pointer, which identifies a widget by the chain of id scopes
    // leading to its label.
    static ImGuiID widget_id(std::initializer_list<const char*> path, const char* label) {
        return Pointer::widget_id(path, label);
    }
    std::optional<ImVec2> find(const char* window_name, ImGuiID id) {
        return pointer.find(window_name, id);
    }
    bool click_in(const char* window, std::initializer_list<const char*> path, const char* label) {
        return pointer.click_in(window, path, label);
    }
    bool click_button(const char* group, const char* label) {
        return click_in("toolbar", {"toolbar", group}, label);
    }
    // An entry of the open combo box's list.
    bool click_choice(const char* label) { return click_in("##Combo_00", {"##Combo_00"}, label); }

    Frame::Commands click(ImVec2 at, const std::function<void(Frame&)>& last = {}) {
        return pointer.click(at, last);
    }

    // Publishes an idle snapshot with only its state replaced, IOC 0 and line-rate index 3, then
    // draws a frame so the toolbar reflects it.
    void publish_state(std::uint64_t state) {
        SessionSnapshot snapshot = idle_snapshot();
        snapshot.state = state;
        snapshot.ioc = 0;
        snapshot.lpm_index = 3;
        publish_snapshot(*status, snapshot);
        frame();
    }

    // Appends 1810 bytes of value 9 with 905 as the row width, so the strip holds lines for Save,
    // Clear and Start to act on.
    void hold_lines() {
        append_strip_rows(app->chart_strip,
                          RowUpdate{std::vector<std::uint8_t>(905 * 2, 9), 905, 0, false});
    }

    // One frame with these keys pressed.
    Frame::Commands press(std::vector<KeyPress> keys) {
        // The returned commands let tests read what the frame asked for, such as a zoom factor or
        // closing the window.
        return frame([&](Frame& f) { f.key_presses = std::move(keys); });
    }

    std::shared_ptr<SessionControl> control =
        std::make_shared<SessionControl>(PackedSessionSettings{});
    std::shared_ptr<SharedStatus> status = std::make_shared<SharedStatus>();
    // Pointer drives frames through this fixture's frame(), so its clicks run through the same
    // loop as the tests' own frames.
    Pointer pointer{[this](const std::function<void(Frame&)>& prepare) { return frame(prepare); }};
};

TEST_F(ToolbarTest, ChoosingAnotherIocPushesOnceAndTheSameOneNothing) {
    const auto combo = find("toolbar", widget_id({"toolbar", "toolbar-format"}, "##ioc"));
    ASSERT_TRUE(combo);
    click(*combo);
    ASSERT_TRUE(click_choice("IOC 288"));
    EXPECT_EQ(app->reception.ioc, wefax::Ioc::Ioc288);
    EXPECT_EQ(control->ioc.load(), 288u);

    control->ioc.store(1);  // a marker: an unchanged choice must not push again
    click(*combo);
    ASSERT_TRUE(click_choice("IOC 288"));
    EXPECT_EQ(app->reception.ioc, wefax::Ioc::Ioc288);
    EXPECT_EQ(control->ioc.load(), 1u);
}

// The line rate is set directly on the app's reception; the Start click must copy it into control
// before it raises start_requested.
TEST_F(ToolbarTest, StartPushesTheShownFormatClearsTheStripAndRequests) {
    hold_lines();
    app->reception.line_rate = wefax::LineRate::Lpm60;
    ASSERT_TRUE(click_button("toolbar-run", "Start"));
    EXPECT_EQ(control->lines_per_minute.load(), 60u) << "pushed ahead of the request";
    EXPECT_TRUE(control->start_requested.load());
    EXPECT_EQ(app->chart_strip.line_count, 0u);
}

TEST_F(ToolbarTest, ClearShowsNoFormatForTheRestOfTheFrame) {
    publish_state(3);
    hold_lines();
    ASSERT_EQ(app->detected_format.ioc, 0);
    const auto at = find("toolbar", widget_id({"toolbar", "toolbar-run"}, "Clear"));
    ASSERT_TRUE(at);
    ImGuiIO& io = ImGui::GetIO();
    // Press and release come in separate frames, and the release may need up to three frames
    // before the click is taken.
    frame([&](Frame&) { io.MouseDown[0] = true; });
    for (int i = 0; i < 3 && !control->clear_requested.load(); ++i) {
        frame([&](Frame&) { io.MouseDown[0] = false; });
    }
    // The frame that took the click ends without a format; the next one copies it back.
    ASSERT_TRUE(control->clear_requested.load());
    EXPECT_EQ(app->chart_strip.line_count, 0u);
    // Only the IOC byte is set to "none" for the rest of that frame; the next frame copies the
    // published format back from the status.
    EXPECT_EQ(app->detected_format.ioc, wefax::IOC_NONE_BYTE);
    EXPECT_EQ(app->detected_format.lpm_index, 3) << "the line-rate byte stays";
    frame();
    EXPECT_EQ(app->detected_format.ioc, 0) << "the status holds the format again";
}

// Stop is enabled in states 1 to 3 and disabled in 4 and 5; exchange(false) resets the flag so the
// next state is checked on its own.
TEST_F(ToolbarTest, StopOnlyWhileAReceptionIsActive) {
    ASSERT_TRUE(click_button("toolbar-run", "Stop"));
    EXPECT_FALSE(control->stop_requested.load()) << "disabled while idle";
    for (const std::uint64_t state : {1, 2, 3}) {
        publish_state(state);
        ASSERT_TRUE(click_button("toolbar-run", "Stop")) << state;
        EXPECT_TRUE(control->stop_requested.exchange(false)) << state;
    }
    for (const std::uint64_t state : {4, 5}) {
        publish_state(state);
        ASSERT_TRUE(click_button("toolbar-run", "Stop"));
        EXPECT_FALSE(control->stop_requested.load()) << state;
    }
}

// While the strip is empty the Save click sets no status message, which shows the button is
// disabled.
TEST_F(ToolbarTest, SaveOnlyWithLines) {
    ASSERT_TRUE(click_button("toolbar-save", "Save"));
    EXPECT_FALSE(app->status_message) << "disabled while the strip is empty";
    hold_lines();
    ASSERT_TRUE(click_button("toolbar-save", "Save"));
    ASSERT_TRUE(app->status_message);
    EXPECT_TRUE(app->status_message->text.starts_with("Saved: ")) << *app->status_message;
}

// F1 opens the address in VELMARIS_MANUAL_URL, which is read during that frame, so the variable is
// unset right after.
TEST_F(ToolbarTest, ShortcutKeysDoWhatTheirMenuEntriesAndButtonsDo) {
    ::setenv("VELMARIS_MANUAL_URL", "https://example.org/m", 1);
    press({{Key::F1}});
    ::unsetenv("VELMARIS_MANUAL_URL");
    EXPECT_EQ(desktop->urls, std::vector<std::string>{"https://example.org/m"});

    // Ctrl and "+" as the shifted "=" or the keypad's, "-" and "0".
    EXPECT_EQ(press({{Key::Plus, true, true}}).zoom_factor, 1.1F);
    // Zoom steps by 0.1 from its last value: 1.0 to 1.1 to 1.2, back to 1.1, and Ctrl with 0
    // resets it to 1.0.
    EXPECT_EQ(press({{Key::Plus, true, false}}).zoom_factor, 1.2F);
    EXPECT_EQ(press({{Key::Minus, true}}).zoom_factor, 1.1F);
    EXPECT_EQ(press({{Key::Zero, true}}).zoom_factor, 1.0F);
    // Without Ctrl a key is no shortcut.
    EXPECT_FALSE(press({{Key::Plus}, {Key::S}, {Key::Q}, {Key::L}}).zoom_factor);
    EXPECT_FALSE(app->status_message);

    // With an empty strip, Ctrl+S gives a message instead of saving.
    press({{Key::S, true}});
    EXPECT_EQ(app->status_message, "Nothing has been received yet");
    hold_lines();
    press({{Key::S, true}});
    ASSERT_TRUE(app->status_message);
    EXPECT_TRUE(app->status_message->text.starts_with("Saved: ")) << *app->status_message;

    // Shift+F5 is Stop and plain F5 is Start; Stop does nothing until state 3 is published.
    press({{Key::F5, false, true}});
    EXPECT_FALSE(control->stop_requested.load()) << "Stop is not offered while idle";
    press({{Key::F5}});
    EXPECT_TRUE(control->start_requested.load());
    EXPECT_EQ(app->chart_strip.line_count, 0u);
    publish_state(3);
    press({{Key::F5, false, true}});
    EXPECT_TRUE(control->stop_requested.load());
    press({{Key::L, true}});
    EXPECT_TRUE(control->clear_requested.load());

    EXPECT_FALSE(app->quit_requested);
    // Ctrl+Q is carried out by asking the frame to close, not by setting quit_requested.
    EXPECT_TRUE(press({{Key::Q, true}}).close);
}

// The mouse is taken across the toolbar's rows: every widget found under it shows a tooltip, in
// either language, and the texts are the translated ones with their keys.
TEST_F(ToolbarTest, EveryControlHasATooltipInBothLanguages) {
    // Each language rebuilds the localizer, and two frames let the toolbar lay out its new texts
    // before it is hovered.
    for (const shell::Language language : {shell::Language::En, shell::Language::Ja}) {
        app->localizer = shell::build_localizer(language);
        frame();
        frame();
        const ImGuiWindow* toolbar = ImGui::FindWindowByName("toolbar");
        ASSERT_NE(toolbar, nullptr);
        const float row = ImGui::GetFrameHeight();
        std::set<ImGuiID> hovered;
        std::set<ImGuiID> without_tooltip;
        ImGuiIO& io = ImGui::GetIO();
        // The group row is the first row of the panel, below its top spacing.
        const float y = toolbar->Pos.y + toolbar->WindowPadding.y + 2.0F + row / 2;
        // The pointer moves in 4-pixel steps, with two frames at each position so that both the
        // hover and its tooltip are current; a hovered id of 0 means no widget is under the
        // pointer.
        for (float x = toolbar->Pos.x + 2; x < toolbar->Pos.x + toolbar->Size.x; x += 4) {
            frame([&](Frame&) { io.MousePos = ImVec2(x, y); });
            frame([&](Frame&) { io.MousePos = ImVec2(x, y); });
            const ImGuiID id = ImGui::GetCurrentContext()->HoveredId;
            if (id == 0) continue;
            hovered.insert(id);
            const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
            if (tip == nullptr || !tip->Active) without_tooltip.insert(id);
        }
        // IOC, LPM, four checkboxes, three run buttons, four phase and four rate buttons, Save.
        EXPECT_EQ(hovered.size(), 18u) << static_cast<int>(language);
        EXPECT_TRUE(without_tooltip.empty()) << without_tooltip.size() << " without a tooltip";
    }
}

// The view entries' labels follow the language: after switching to Japanese the strip entry is
// found only by its Japanese label.
TEST_F(ToolbarTest, TheViewSwitchAtTheMenuBarsEndIsOneClickInEitherLanguage) {
    const auto click_view = [&](const char* label) {
        return click_in("##MainMenuBar", {"##MainMenuBar", "##menubar", "bar-items"}, label);
    };
    ASSERT_TRUE(click_view("Chart"));
    EXPECT_EQ(app->main_view, MainView::Chart);
    ASSERT_TRUE(click_view("Received Charts"));
    EXPECT_EQ(app->main_view, MainView::Folder);
    apply_menu_action(*app, menu_action::SetLanguage{shell::Language::Ja});
    frame();
    ASSERT_TRUE(click_view("チャート帯"));
    EXPECT_EQ(app->main_view, MainView::Strip);
}

}  // namespace
}  // namespace app::testing
