// The per-frame update and the device menu with live reception running on the fake audio host:
// capture faults, dropped recordings and device choice start and stop real worker threads.

#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "main/menus.hpp"
#include "main/tests/png_reader.hpp"
#include "main/tests/ui_fixture.hpp"
#include "main/update.hpp"
#include "testsig/testsig.hpp"
#include "ui/view/toolbar.hpp"
#include "worker/tests/session_harness.hpp"
#include "worker/tests/support/slow_disk.hpp"

namespace app::testing {
namespace {

using namespace menu_action;
using app::testing::SlowDisk;

// Helpers for tests that run live capture on the fake host. Each works on the `app` and `host`
// that `start` sets up, so it can only be called after `start`.
class LiveUpdateTest : public UiFixture {
  protected:
    void hold_lines() {
        // Puts one row 905 wide into the strip, so a test can see `line_count` drop back to 0 when
        // the strip is emptied. The byte vector is 905 * 4 = 3620 bytes, each byte 200.
        append_strip_rows(app->chart_strip,
                          RowUpdate{std::vector<std::uint8_t>(905 * 4, 200), 905, 0, false});
    }
    void raise_fault() {
        // A fatal assertion in a void helper returns only from the helper. Without a stream, the
        // test carries on and fails at its own checks.
        ASSERT_TRUE(host->last_stream());
        // Raises the device fault on the newest stream only. Tests that have restarted capture
        // therefore fault the stream that replaced the first one.
        host->last_stream()->raise(
            audio::HostError{audio::HostErrorKind::DeviceNotAvailable, "gone"});
    }
    // The retry's wait is over: the next frame makes the attempt.
    void make_retry_due() { app->audio_state.retry.next_attempt = ListenClock::now(); }
    // One second of silence: 11025 samples at 11025 Hz. The file is written under `root`, so
    // TearDown removes it.
    fs::path write_wav(const std::string& name) {
        const std::vector<float> silence(11025, 0.0F);
        const fs::path path = root / name;
        testsig::write_file(path, testsig::encode_wav(silence, {.sample_rate = 11025}));
        return path;
    }
};

// The device is still listed after its stream faults. The next frame opens a second stream on it
// without setting any status text.
TEST_F(LiveUpdateTest, FaultWithTheDeviceListedAgainRestartsCaptureQuietly) {
    start({fake_device("Mic")});
    ASSERT_TRUE(app->audio_state.capture_stream);
    frame();
    hold_lines();
    raise_fault();
    frame();
    // Two streams: the one `start` opened and the one the fault's frame reopened.
    EXPECT_EQ(host->streams().size(), 2u);
    EXPECT_TRUE(app->audio_state.capture_stream);
    EXPECT_TRUE(app->audio_state.receive_worker);
    EXPECT_EQ(app->audio_state.chosen_device->label, "Mic");
    EXPECT_FALSE(app->status_message);
    EXPECT_EQ(app->chart_strip.line_count, 0u) << "emptied in the same frame";
}

// However long the device stays away, the program keeps trying and captures again once it is
// back, without anyone choosing it.
TEST_F(LiveUpdateTest, FaultWithTheDeviceGoneKeepsTryingUntilItIsBack) {
    // Only the fault's frame sees the empty device list. Capture cannot come back until
    // `set_devices` lists "Mic" again.
    start({fake_device("Mic")});
    frame();
    host->set_devices({});
    raise_fault();
    const auto commands = frame();
    EXPECT_FALSE(app->audio_state.capture_stream);
    EXPECT_FALSE(app->audio_state.receive_worker);
    EXPECT_TRUE(app->audio_state.devices.empty());
    EXPECT_EQ(app->status_message, "Capture device lost (Mic: gone); trying again every 1 s");
    // Without a repaint request, an idle window would draw no frame and so never make the next
    // attempt.
    ASSERT_TRUE(commands.repaint_after) << "a frame for the next attempt";
    EXPECT_LE(*commands.repaint_after, std::chrono::milliseconds(1000));
    // Three more failed attempts, each forced due at once. The interval in the message goes from 1
    // s to 8 s.
    for (int i = 0; i < 3; ++i) {
        make_retry_due();
        frame();
    }
    EXPECT_FALSE(app->audio_state.capture_stream);
    EXPECT_EQ(app->status_message, "Capture device lost (Mic: gone); trying again every 8 s");
    // Losing the device does not clear the saved choice. That is what lets the later attempt pick
    // "Mic" again with no menu action.
    EXPECT_EQ(app->live_settings().device, "Mic") << "the device stays the setting";

    // The device comes back under the same name. The next due attempt finds it and restarts
    // capture.
    host->set_devices({fake_device("Mic")});
    make_retry_due();
    frame();
    EXPECT_TRUE(app->audio_state.capture_stream);
    EXPECT_TRUE(app->audio_state.receive_worker);
    EXPECT_EQ(app->audio_state.chosen_device->label, "Mic");
    EXPECT_FALSE(app->status_message) << "the trouble's text goes with it";
}

// The device stays listed but refuses to start. The chosen device is kept rather than cleared, and
// the message still quotes the fault's own text "gone".
TEST_F(LiveUpdateTest, FaultWithTheDeviceListedButNotStartingKeepsItChosen) {
    start({fake_device("Mic")});
    frame();
    auto refusing = fake_device("Mic");
    // No detail text is given. A later message, in the next test, shows the host's own wording for
    // DeviceBusy instead.
    refusing.start_error = audio::HostError{audio::HostErrorKind::DeviceBusy, std::nullopt};
    host->set_devices({refusing});
    raise_fault();
    frame();
    ASSERT_TRUE(app->audio_state.chosen_device);
    EXPECT_EQ(app->audio_state.chosen_device->label, "Mic");
    EXPECT_FALSE(app->audio_state.capture_stream);
    EXPECT_EQ(app->status_message, "Capture device lost (Mic: gone); trying again every 1 s");
}

// Reproduces the refusing device from the previous test, then checks that choosing it again from
// the menu makes an immediate attempt.
TEST_F(LiveUpdateTest, ChoosingTheIdleDeviceAgainRetriesTheCapture) {
    start({fake_device("Mic")});
    frame();
    auto refusing = fake_device("Mic");
    refusing.start_error = audio::HostError{audio::HostErrorKind::DeviceBusy, std::nullopt};
    host->set_devices({refusing});
    raise_fault();
    frame();
    ASSERT_FALSE(app->audio_state.capture_stream);

    // Still refusing: the menu's attempt says why, in the status line.
    apply_menu_action(*app, SelectDevice{"Mic"});
    // The frame after the menu action still shows the attempt's error. The retry interval stays at
    // 1 s.
    frame();
    EXPECT_FALSE(app->audio_state.capture_stream);
    EXPECT_EQ(app->status_message,
              "Capture device could not be opened (Mic: The requested device is temporarily busy. "
              "Another application or stream may be using it.); trying again every 1 s");

    host->set_devices({fake_device("Mic")});
    // The menu action starts capture by itself. The checks right after it run without any frame in
    // between.
    apply_menu_action(*app, SelectDevice{"Mic"});
    EXPECT_TRUE(app->audio_state.capture_stream);
    EXPECT_TRUE(app->audio_state.receive_worker);
    EXPECT_EQ(app->audio_state.chosen_device->label, "Mic");
}

// Here the refusal comes from `build_error`, before any stream exists, rather than from
// `start_error`. The chosen device still moves to "Line in".
TEST_F(LiveUpdateTest, FailedStartOfAnotherDeviceIsShown) {
    auto refusing = fake_device("Line in");
    refusing.build_error = audio::HostError{audio::HostErrorKind::UnsupportedConfig, "no 16-bit"};
    start({fake_device("Mic"), refusing});
    frame();
    apply_menu_action(*app, SelectDevice{"Line in"});
    frame();
    EXPECT_FALSE(app->audio_state.capture_stream);
    EXPECT_EQ(app->audio_state.chosen_device->label, "Line in");
    const std::string shown =
        "Capture device could not be opened (Line in: no 16-bit); trying again every 1 s";
    EXPECT_EQ(app->status_message, shown);
    frame();
    // A later frame does not clear a start failure's message. It stays until capture succeeds.
    EXPECT_EQ(app->status_message, shown) << "it stays shown";
}

// Three drops at once. The entry with no path is skipped, the first entry with a path is opened,
// and `second` is ignored.
TEST_F(LiveUpdateTest, FirstDroppedFileWithAPathIsOpened) {
    start({fake_device("Mic")});
    frame();
    hold_lines();
    const fs::path first = write_wav("first.wav");
    const fs::path second = write_wav("second.wav");
    frame([&](Frame& f) {
        f.dropped_files = {DroppedFile{std::nullopt}, DroppedFile{first.string()},
                           DroppedFile{second.string()}};
    });
    // Opening happens off the frame. The drop's frame sets only the "Opening" text, and
    // `frames_until_opened` waits for the result.
    EXPECT_EQ(app->status_message, "Opening: " + first.string());
    ASSERT_TRUE(frames_until_opened());
    EXPECT_EQ(app->status_message, "Reading: " + first.string());
    EXPECT_TRUE(app->audio_state.file_worker);
    EXPECT_FALSE(app->audio_state.capture_stream) << "live capture stops";
    // Capture stops and the strip is cleared only once the file is taken, not when it is dropped.
    EXPECT_EQ(app->chart_strip.line_count, 0u) << "emptied in the frame that takes the file";
    EXPECT_TRUE(app->audio_state.chosen_device) << "the device stays chosen";

    // A file that is no recording leaves the reception as it is, and the log says why.
    const fs::path text = root / "notes.txt";
    std::ofstream(text) << "not a recording";
    ::testing::internal::CaptureStderr();
    // The text file is dropped while `first` is being read. Its failed open must not disturb that
    // reading.
    frame([&](Frame& f) { f.dropped_files = {DroppedFile{text.string()}}; });
    ASSERT_TRUE(frames_until_opened());
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The refused file is logged with its path and reason. The status line gets a translated
    // message.
    EXPECT_NE(log.find("recording " + text.string() + " refused: "), std::string::npos) << log;
    EXPECT_TRUE(app->status_message->text.starts_with("The recording could not be read: "))
        << *app->status_message;
    // The earlier recording's worker keeps running after the refusal.
    EXPECT_TRUE(app->audio_state.file_worker);
}

// A recording on a disk that does not answer: the window goes on drawing and listening, and
// takes the recording once the disk answers.
TEST_F(LiveUpdateTest, ARecordingOnAHungDiskLeavesTheWindowDrawingAndListeningUntilItOpens) {
    start({fake_device("Mic")});
    frame();
    const fs::path slow = write_wav("slow.wav");
    // SlowDisk holds reads of `slow` for up to 5 s. The failure messages tie `gave_up` to a frame
    // having waited on the held read.
    SlowDisk disk(slow, std::chrono::seconds(5));
    frame([&](Frame& f) { f.dropped_files = {DroppedFile{slow.string()}}; });
    EXPECT_FALSE(disk.gave_up()) << "the drop's frame waited for the disk";
    // Makes sure the opener is really stuck in the read before the frames below are drawn.
    ASSERT_TRUE(disk.wait_for_held_read());
    for (int i = 0; i < 5; ++i) {
        // While the file is opening, every frame asks for another. That keeps `wav_opening` being
        // polled without user input.
        EXPECT_TRUE(frame().repaint_after);
    }
    EXPECT_FALSE(disk.gave_up()) << "a frame waited for the disk";
    EXPECT_EQ(app->status_message, "Opening: " + slow.string());
    // Live capture goes on during the hang. It is stopped only in the frame that takes the opened
    // file.
    EXPECT_TRUE(app->audio_state.capture_stream) << "live capture runs until the file is taken";
    EXPECT_FALSE(app->audio_state.file_worker);

    // Lets the held read through, so the opener can finish and the next frames take the recording.
    disk.release();
    ASSERT_TRUE(frames_until_opened());
    EXPECT_EQ(app->status_message, "Reading: " + slow.string());
    EXPECT_TRUE(app->audio_state.file_worker);
    EXPECT_FALSE(app->audio_state.capture_stream);
}

// The latest recording asked for wins; the one still opening is let go of and its file closed.
TEST_F(LiveUpdateTest, ALaterDropReplacesARecordingStillOpening) {
    start({fake_device("Mic")});
    frame();
    const fs::path slow = write_wav("slow.wav");
    const fs::path quick = write_wav("quick.wav");
    // Holds `slow` with SlowDisk's default timing. `quick` is read normally.
    SlowDisk disk(slow);
    ::testing::internal::CaptureStderr();
    frame([&](Frame& f) { f.dropped_files = {DroppedFile{slow.string()}}; });
    ASSERT_TRUE(disk.wait_for_held_read());
    // A second drop while `slow` is still held. `quick` must become the recording without waiting
    // for `slow`.
    frame([&](Frame& f) { f.dropped_files = {DroppedFile{quick.string()}}; });
    ASSERT_TRUE(frames_until_opened());
    EXPECT_EQ(app->status_message, "Reading: " + quick.string());

    disk.release();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Once released, the abandoned opener must close its file. The loop draws frames until no
    // descriptor is left open on `slow`, for at most 10 s.
    while (open_descriptors(slow) != 0 && std::chrono::steady_clock::now() < deadline) {
        frame();
    }
    // One more frame, so anything the abandoned opener reports would already be handled and
    // logged.
    frame();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(open_descriptors(slow), 0);
    EXPECT_EQ(app->status_message, "Reading: " + quick.string());
    // The abandoned recording leaves no log line at all, neither "opened" nor "refused".
    EXPECT_EQ(log.find("recording " + slow.string()), std::string::npos) << log;
    EXPECT_NE(log.find("recording " + quick.string() + " opened"), std::string::npos) << log;
}

// Closing the window (or a signal, which closes it) does not wait for a disk that hangs.
TEST_F(LiveUpdateTest, ClosingDoesNotWaitForARecordingStillOpening) {
    start({fake_device("Mic")});
    frame();
    const fs::path slow = write_wav("slow.wav");
    SlowDisk disk(slow);
    frame([&](Frame& f) { f.dropped_files = {DroppedFile{slow.string()}}; });
    ASSERT_TRUE(disk.wait_for_held_read());
    // Destroys the application while the read is still held. The assertions below can only run
    // once destruction has returned.
    app.reset();
    // Had closing waited for the opener, the disk would have let the read through first.
    EXPECT_EQ(disk.held(), 1);
    EXPECT_FALSE(disk.gave_up());
}

// Choosing a device again restarts capture only if it differs from the one in use. The exception
// is while a file is being read.
TEST_F(LiveUpdateTest, ChoosingADeviceRestartsOnlyOnAnotherOne) {
    start({fake_device("Mic"), fake_device("Line in")});
    frame();
    ASSERT_EQ(host->streams().size(), 1u);
    // The device submenu is taken as the first item of the third top menu. It has one Toggle per
    // device, listed in host order.
    auto devices = std::get<menu_item::Submenu>(build_menu_model(*app)[2].items[0].kind).items;
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_TRUE(std::get<menu_item::Toggle>(devices[0].kind).checked);
    EXPECT_FALSE(std::get<menu_item::Toggle>(devices[1].kind).checked);

    apply_menu_action(*app, SelectDevice{"Mic"});
    // Still one stream: choosing the device already capturing opens nothing new.
    EXPECT_EQ(host->streams().size(), 1u) << "the device in use: no restart";

    apply_menu_action(*app, SelectDevice{"Line in"});
    EXPECT_EQ(host->streams().size(), 2u);
    EXPECT_EQ(host->last_stream()->device(), "Line in-id");
    devices = std::get<menu_item::Submenu>(build_menu_model(*app)[2].items[0].kind).items;
    EXPECT_FALSE(std::get<menu_item::Toggle>(devices[0].kind).checked);
    EXPECT_TRUE(std::get<menu_item::Toggle>(devices[1].kind).checked);
    // The config file is checked only after a frame. The new device choice is then looked for as a
    // `device = "Line in"` line.
    frame();
    EXPECT_NE(read_file(paths.config_file).find("device = \"Line in\""), std::string::npos)
        << read_file(paths.config_file);

    // During a recording the device stays chosen; choosing it again starts live capture.
    frame([&](Frame& f) { f.dropped_files = {DroppedFile{write_wav("a.wav").string()}}; });
    // The dropped recording takes over, and "Line in" remains the chosen device during it.
    ASSERT_TRUE(frames_until_opened());
    EXPECT_TRUE(app->audio_state.file_worker);
    // Choosing the same device during a file reading stops the file worker. It opens a third
    // stream on that device.
    apply_menu_action(*app, SelectDevice{"Line in"});
    EXPECT_EQ(host->streams().size(), 3u);
    EXPECT_EQ(host->last_stream()->device(), "Line in-id");
    EXPECT_FALSE(app->audio_state.file_worker);
}

// The listing puts folders first, then .wav files with any letter case, each group by name. The
// expected list leaves out the hidden folder, `.hidden.wav`, `notes.txt` and the bare name `wav`.
TEST(ListRecordings, FoldersFirstThenWavRecordingsEachByName) {
    // The process id in the folder name keeps concurrent runs apart. This test does not use the
    // fixture's temporary root.
    const fs::path dir = fs::temp_directory_path() / ("wefax-list-" + std::to_string(::getpid()));
    fs::create_directories(dir / "b-folder");
    fs::create_directories(dir / "a-folder");
    fs::create_directories(dir / ".hidden-folder");
    for (const char* name : {"z.wav", "Y.WAV", "m.Wav", "notes.txt", ".hidden.wav", "wav"}) {
        std::ofstream(dir / name).flush();
    }
    const auto listed = list_recordings(dir.string());
    ASSERT_TRUE(listed) << listed.error();
    // In the expected order "Y.WAV" comes before "m.Wav": uppercase sorts before lowercase, as in
    // a byte-wise comparison.
    EXPECT_EQ(*listed, (std::vector<ChooserEntry>{{"a-folder", true},
                                                  {"b-folder", true},
                                                  {"Y.WAV", false},
                                                  {"m.Wav", false},
                                                  {"z.wav", false}}));
    // Once the folder is removed, the listing fails with the system's error text instead of
    // returning an empty list.
    fs::remove_all(dir);
    const auto missing = list_recordings(dir.string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
}

// Builds a recordings folder holding `chart.wav` and a subfolder `sub`. The app runs with no
// devices, so no live capture runs alongside.
class OpenRecordingTest : public LiveUpdateTest {
  protected:
    void SetUp() override {
        LiveUpdateTest::SetUp();
        // The empty subfolder gives the chooser one folder entry to click into.
        fs::create_directories(root / "recordings" / "sub");
        recording = write_wav("recordings/chart.wav");
        start();
        // Set after `start`, so the chooser's first folder is this one and not whatever the empty
        // config gave.
        app->recordings_folder = (root / "recordings").string();
    }

    // Ctrl+O, and the frame after it, which shows or follows the chooser asked for.
    void press_ctrl_o() {
        // The key press is taken in one frame. The next frame handles the chooser that press asked
        // for.
        frame([](Frame& f) { f.key_presses = {KeyPress{Key::O, true, false}}; });
        // Without this frame, `app->chooser` or the desktop's answer would not yet be seen by the
        // checks.
        frame();
    }

    // The rows of the chooser's list, top to bottom: where the pointer finds each entry.
    std::vector<ImVec2> entry_spots() {
        // ImGui finds a window by its full name. The part after "###" is its id, so the title text
        // before it can change without losing the window.
        const ImGuiWindow* window = ImGui::FindWindowByName("Open Recording###file-chooser");
        std::vector<ImVec2> spots;
        if (window == nullptr) return spots;
        ImGuiIO& io = ImGui::GetIO();
        ImGuiID last = 0;
        // The scan runs down the middle of the window, 3 pixels at a time. A new hovered id marks
        // the start of the next row.
        const float x = window->Pos.x + window->Size.x / 2;
        for (float y = window->Pos.y; y < window->Pos.y + window->Size.y; y += 3) {
            // Two frames for each position, because the position set in `prepare` is only read by
            // a later frame.
            frame([&](Frame&) { io.MousePos = ImVec2(x, y); });
            frame([&](Frame&) { io.MousePos = ImVec2(x, y); });
            const ImGuiID id = ImGui::GetCurrentContext()->HoveredId;
            // A row is noted where the hovered id first changes to a nonzero one. One pixel lower
            // keeps the click inside that row.
            if (id != 0 && id != last) spots.emplace_back(x, y + 1);
            last = id;
        }
        return spots;
    }

    void click(ImVec2 at, int times = 1) {
        ImGuiIO& io = ImGui::GetIO();
        // Moves the pointer there in its own frame before any press, so the press lands on the
        // hovered item.
        frame([&](Frame&) { io.MousePos = at; });
        // Each click is a press frame and a release frame. Two clicks in quick frames count as a
        // double click in ImGui.
        for (int i = 0; i < times; ++i) {
            frame([&](Frame&) { io.MouseDown[0] = true; });
            frame([&](Frame&) { io.MouseDown[0] = false; });
        }
        // One more frame, so the app acts on the click's result.
        frame();
    }

    fs::path recording;
};

// `chooser_answer` is unset, so the desktop's `choose_file` returns nullptr and the window opens
// its own chooser. The title asked for is still recorded.
TEST_F(OpenRecordingTest, TheWindowsOwnChooserWhereTheDesktopHasNone) {
    press_ctrl_o();
    EXPECT_EQ(desktop->choices, std::vector<std::string>{"Open Recording"});
    ASSERT_TRUE(app->chooser);
    // The folder `sub` comes before `chart.wav`, following `list_recordings`' order.
    EXPECT_EQ(app->chooser->entries,
              (std::vector<ChooserEntry>{{"sub", true}, {"chart.wav", false}}));

    // A double click on the recording opens it as a drop does, and closes the chooser.
    std::vector<ImVec2> spots = entry_spots();
    ASSERT_EQ(spots.size(), 2u);
    // The second row is `chart.wav`. The double click opens it and closes the chooser.
    click(spots[1], 2);
    EXPECT_FALSE(app->chooser);
    ASSERT_TRUE(frames_until_opened());
    EXPECT_TRUE(app->audio_state.file_worker);
    EXPECT_EQ(app->status_message, "Reading: " + recording.string());
    // The reading message has the Progress tone, not a plain one.
    EXPECT_EQ(app->status_message->tone, StatusTone::Progress);

    // A click on a folder goes into it; the next chooser starts where the last recording was.
    press_ctrl_o();
    ASSERT_TRUE(app->chooser);
    // The second chooser opens in the folder of the recording just opened.
    EXPECT_EQ(app->chooser->folder, (root / "recordings").string());
    spots = entry_spots();
    ASSERT_EQ(spots.size(), 2u);
    click(spots[0]);
    ASSERT_TRUE(app->chooser);
    EXPECT_EQ(app->chooser->folder, (root / "recordings" / "sub").string());
    // `sub` is empty, so the chooser lists nothing after entering it.
    EXPECT_TRUE(app->chooser->entries.empty());
}

TEST_F(OpenRecordingTest, TheDesktopsChooserWhereItHasOne) {
    // A cancelled answer opens neither the window's chooser nor a recording, and leaves no pending
    // request.
    desktop->chooser_answer = shell::ChosenFile{shell::ChosenFile::Kind::Cancelled, {}};
    press_ctrl_o();
    EXPECT_FALSE(app->chooser);
    EXPECT_FALSE(app->file_request);
    EXPECT_FALSE(app->audio_state.file_worker);

    desktop->chooser_answer =
        shell::ChosenFile{shell::ChosenFile::Kind::Chosen, recording.string()};
    // A chosen path opens as a drop does, without the window's chooser ever showing.
    press_ctrl_o();
    EXPECT_FALSE(app->chooser);
    ASSERT_TRUE(frames_until_opened());
    EXPECT_TRUE(app->audio_state.file_worker);
    EXPECT_EQ(app->status_message, "Reading: " + recording.string());

    // A desktop whose chooser turns out missing leaves the choice to the window's own.
    desktop->chooser_answer = shell::ChosenFile{shell::ChosenFile::Kind::Unavailable, "no portal"};
    // Stderr is captured only around this Ctrl+O, so the log holds just the fallback's line.
    const std::string log = [&] {
        ::testing::internal::CaptureStderr();
        press_ctrl_o();
        return ::testing::internal::GetCapturedStderr();
    }();
    // An Unavailable answer falls back to the window's own chooser. The log gives the desktop's
    // reason.
    EXPECT_TRUE(app->chooser);
    EXPECT_NE(log.find("no desktop file chooser (no portal); using the window's own"),
              std::string::npos)
        << log;
}

// A recording of two transmissions back to back, IOC 576 at 120 lines per minute and then
// IOC 288 at 60, left to the window alone.
class OvernightTest : public UiFixture {
  protected:
    // Joins two rendered transmissions with one second of silence between them. They are written
    // as one 11025 Hz file under the fixture's root.
    void SetUp() override {
        UiFixture::SetUp();
        testsig::SignalParams params;
        params.sample_rate = 11025;
        params.lines_per_minute = 120;
        // The first chart is 1810 wide. The later checks on this fixture expect about 40 lines
        // from it.
        first = testsig::standard_transmission(params, 576, testsig::test_chart(1810, 40), 3.0, 8.0,
                                               3.0);
        params.lines_per_minute = 60;
        params.tuning_offset_hz = 210.0;  // the receiver retuned badly between the two
        second = testsig::standard_transmission(params, 288, testsig::map_chart(905, 30, 3), 3.0,
                                                12.0, 3.0);
        std::vector<float> samples = first.samples;
        // Appends 11025 zero samples, one second at 11025 Hz, before the second transmission.
        samples.resize(samples.size() + 11025, 0.0F);
        samples.insert(samples.end(), second.samples.begin(), second.samples.end());
        recording = root / "night.wav";
        testsig::write_file(recording, testsig::encode_wav(samples, {.sample_rate = 11025}));
    }

    // Frames as the window runs them, noting every "Saved" path in order, until the file has
    // been fed and its stop request sent, and a little after.
    void run_recording() {
        frame([&](Frame& f) { f.dropped_files = {DroppedFile{recording.string()}}; });
        // The deadline is wide enough for the whole file to be fed through frames.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        int settle = 0;
        // After the stop request, 50 more frames still run, each sleeping 2 ms. That lets the last
        // chart be saved and reported.
        while (settle < 50 && std::chrono::steady_clock::now() < deadline) {
            frame();
            // Only status changes are noted, so a message shown over many frames is counted once.
            if (app->status_message && *app->status_message != last_message) {
                last_message = app->status_message->text;
                messages.push_back(last_message);
                // `substr(7)` drops the 7 characters of "Saved: ", leaving the saved path.
                if (last_message.starts_with("Saved: ")) saved.emplace_back(last_message.substr(7));
            }
            if (app->audio_state.wav_stop_sent) ++settle;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The file must have been fed to its end within the 240 s, or the saved list means
        // nothing.
        ASSERT_TRUE(app->audio_state.wav_stop_sent) << "the recording was not fed to its end";
    }

    // The chart matches what was sent, one decoded row to one sent row.
    static void expect_chart(const fs::path& file, const testsig::Rendered& sent) {
        const auto image = read_png(file);
        ASSERT_TRUE(image) << file;
        EXPECT_EQ(image->width, sent.truth.width);
        // Heights may differ by up to 4 rows. Widths must match exactly.
        EXPECT_NEAR(static_cast<double>(image->height), static_cast<double>(sent.truth.height),
                    4.0);
        const auto match = best_match(image->pixels, image->width, sent.truth);
        EXPECT_GE(match.correlation, 0.9) << file;
        // At least two thirds of the sent rows must match. For a 40-row chart that is 40 * 2 / 3 =
        // 26.
        EXPECT_GE(match.rows, sent.truth.height * 2 / 3) << file;
    }

    std::vector<fs::path> saved_pngs() const {
        std::vector<fs::path> found;
        // Looks through the whole root recursively, so a PNG saved anywhere under it is found.
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.path().extension() == ".png") found.push_back(entry.path());
        }
        return found;
    }

    testsig::Rendered first, second;
    fs::path recording;
    std::string last_message;
    std::vector<std::string> messages;
    std::vector<fs::path> saved;
};

TEST_F(OvernightTest, EveryTransmissionOfARecordingIsSavedInTheOrderSent) {
    start();
    ::testing::internal::CaptureStderr();
    run_recording();
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The log tells the night's story: the recording, each reception and each saved chart.
    for (const std::string& line :
         {"recording " + recording.string() + " opened",
          std::string("reception started: IOC 576 / 120 LPM"), std::string("-IOC576-120LPM.png ("),
          std::string("reception started: IOC 288 / 60 LPM"), std::string("-IOC288-60LPM.png (")}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
    }
    // Exactly five log lines: the recording, two receptions and two saved charts.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5) << log;
    ASSERT_EQ(saved.size(), 2u) << fmt::format("{}", fmt::join(messages, " | "));
    EXPECT_TRUE(saved[0].filename().string().ends_with("-IOC576-120LPM.png")) << saved[0];
    EXPECT_TRUE(saved[1].filename().string().ends_with("-IOC288-60LPM.png")) << saved[1];
    expect_chart(saved[0], first);
    expect_chart(saved[1], second);
    // After the second save the strip keeps that chart's 905-wide lines. It is not emptied by the
    // receiver that meets the file's end.
    EXPECT_EQ(app->chart_strip.line_width, 905u) << "the last chart stays in the strip";
    EXPECT_GT(app->chart_strip.line_count, 0u);
    // And the status row goes on telling how its reception ended and how far off tune it was
    // heard, not what the fresh receiver that met the end of the file says.
    const StatusView shown = toolbar_view(*app).status;
    // State 4 is what this test takes as COMPLETE, per its message.
    EXPECT_EQ(shown.state, 4u) << "COMPLETE";
    EXPECT_EQ(shown.format, (ChartFormat{wefax::Ioc::Ioc288, wefax::LineRate::Lpm60}));
    EXPECT_NEAR(static_cast<double>(shown.lines), 30.0, 4.0);
    // The line count shown equals the strip's, which is close to the second chart's 30 rows.
    EXPECT_EQ(shown.lines, app->chart_strip.line_count);
    ASSERT_TRUE(shown.tuning_offset);
    // The label reads +210 Hz, the offset given to the second transmission in SetUp.
    EXPECT_EQ(tuning_label_text(app->localizer, *shown.tuning_offset), "tuned +210 Hz");
}

// Both cases run on the same fixture. Each starts the app anew and drops it at the end of its
// loop.
TEST_F(OvernightTest, WithoutASaveTheFirstChartStaysComplete) {
    // Automatic saving off, or a save that fails: nothing restarts and nothing is replaced.
    for (const bool saving : {false, true}) {
        SCOPED_TRACE(saving ? "the save fails" : "automatic saving off");
        start();
        if (saving) {
            // "plain-file" is a regular file, so a save folder beneath it cannot be created. The
            // save fails with "Not a directory".
            std::ofstream(root / "plain-file") << "x";
            app->paths.received_dir = (root / "plain-file" / "Received").string();
        } else {
            // Turns automatic saving off through the menu. The assertion confirms the toggle took
            // effect.
            apply_menu_action(*app, menu_action::ToggleAutoSave{});
            ASSERT_FALSE(app->auto_save);
        }
        run_recording();
        EXPECT_EQ(app->audio_state.status.state, 4u) << "COMPLETE";
        // The strip keeps the first chart's width of 1810. The second transmission never replaces
        // it.
        EXPECT_EQ(app->chart_strip.line_width, 1810u);
        EXPECT_NEAR(static_cast<double>(app->chart_strip.line_count), 40.0, 4.0);
        EXPECT_TRUE(saved.empty());
        // No PNG may appear under root in either case, not even a partly written one.
        EXPECT_TRUE(saved_pngs().empty());
        if (saving) {
            EXPECT_EQ(app->status_message, "The chart could not be saved: Not a directory");
        }
        // The app is dropped before the next pass calls `start` again. The message state is
        // cleared so the second pass records only its own messages.
        app.reset();
        messages.clear();
        last_message.clear();
    }
}

}  // namespace
}  // namespace app::testing
