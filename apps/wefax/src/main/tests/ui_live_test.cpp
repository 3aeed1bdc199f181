// The per-frame update and the device menu with live reception running on the fake audio host:
// capture faults, dropped recordings and device choice start and stop real worker threads.

#include <gtest/gtest.h>

#include "main/menus.hpp"
#include "main/tests/ui_fixture.hpp"
#include "testsig/testsig.hpp"

namespace app::testing {
namespace {

using namespace menu_action;

class LiveUpdateTest : public UiFixture {
  protected:
    void hold_lines() {
        append_strip_rows(app->chart_strip,
                          RowUpdate{std::vector<std::uint8_t>(905 * 4, 200), 905, 0, false});
    }
    void raise_fault() {
        ASSERT_TRUE(host->last_stream());
        host->last_stream()->raise(
            audio::HostError{audio::HostErrorKind::DeviceNotAvailable, "gone"});
    }
    std::string lost_message() const {
        return "The capture device stopped: " +
               audio::format_stream_fault({"Mic", audio::StreamFaultKind::Disconnected, "gone"});
    }
    fs::path write_wav(const std::string& name) {
        const std::vector<float> silence(11025, 0.0F);
        const fs::path path = root / name;
        testsig::write_file(path, testsig::encode_wav(silence, {.sample_rate = 11025}));
        return path;
    }
};

TEST_F(LiveUpdateTest, FaultWithTheDeviceListedAgainRestartsCaptureQuietly) {
    start({fake_device("Mic")});
    ASSERT_TRUE(app->audio_state.capture_stream);
    frame();
    hold_lines();
    raise_fault();
    frame();
    EXPECT_EQ(host->streams().size(), 2u);
    EXPECT_TRUE(app->audio_state.capture_stream);
    EXPECT_TRUE(app->audio_state.receive_worker);
    EXPECT_EQ(app->audio_state.chosen_device->label, "Mic");
    EXPECT_FALSE(app->status_message);
    EXPECT_EQ(app->chart_strip.line_count, 0u) << "emptied in the same frame";
}

TEST_F(LiveUpdateTest, FaultWithTheDeviceGoneForgetsIt) {
    start({fake_device("Mic")});
    frame();
    host->set_devices({});
    raise_fault();
    const auto commands = frame();
    EXPECT_FALSE(app->audio_state.chosen_device);
    EXPECT_FALSE(app->audio_state.capture_stream);
    EXPECT_FALSE(app->audio_state.receive_worker);
    EXPECT_TRUE(app->audio_state.devices.empty());
    EXPECT_EQ(app->status_message, lost_message());
    EXPECT_FALSE(commands.repaint_after) << "nothing runs any more";
}

TEST_F(LiveUpdateTest, FaultWithTheDeviceListedButNotStartingKeepsItChosen) {
    start({fake_device("Mic")});
    frame();
    auto refusing = fake_device("Mic");
    refusing.start_error = audio::HostError{audio::HostErrorKind::DeviceBusy, std::nullopt};
    host->set_devices({refusing});
    raise_fault();
    frame();
    ASSERT_TRUE(app->audio_state.chosen_device);
    EXPECT_EQ(app->audio_state.chosen_device->label, "Mic");
    EXPECT_FALSE(app->audio_state.capture_stream);
    EXPECT_EQ(app->status_message, lost_message());
}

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
    EXPECT_FALSE(app->audio_state.capture_stream);
    EXPECT_EQ(app->status_message,
              "audio backend failure: The requested device is temporarily busy. Another "
              "application or stream may be using it.");

    host->set_devices({fake_device("Mic")});
    apply_menu_action(*app, SelectDevice{"Mic"});
    EXPECT_TRUE(app->audio_state.capture_stream);
    EXPECT_TRUE(app->audio_state.receive_worker);
    EXPECT_EQ(app->audio_state.chosen_device->label, "Mic");
}

TEST_F(LiveUpdateTest, FailedStartOfAnotherDeviceIsShown) {
    auto refusing = fake_device("Line in");
    refusing.build_error = audio::HostError{audio::HostErrorKind::UnsupportedConfig, "no 16-bit"};
    start({fake_device("Mic"), refusing});
    frame();
    apply_menu_action(*app, SelectDevice{"Line in"});
    EXPECT_FALSE(app->audio_state.capture_stream);
    EXPECT_EQ(app->audio_state.chosen_device->label, "Line in");
    EXPECT_EQ(app->status_message, "audio backend failure: no 16-bit");
    frame();
    EXPECT_EQ(app->status_message, "audio backend failure: no 16-bit") << "it stays shown";
}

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
    EXPECT_EQ(app->status_message, "Reading: " + first.string());
    EXPECT_TRUE(app->audio_state.file_worker);
    EXPECT_FALSE(app->audio_state.capture_stream) << "live capture stops";
    EXPECT_EQ(app->chart_strip.line_count, 0u) << "emptied in the same frame";
    EXPECT_TRUE(app->audio_state.chosen_device) << "the device stays chosen";

    // A file that is no recording leaves the reception as it is.
    const fs::path text = root / "notes.txt";
    std::ofstream(text) << "not a recording";
    frame([&](Frame& f) { f.dropped_files = {DroppedFile{text.string()}}; });
    EXPECT_TRUE(app->status_message->starts_with("The recording could not be read: "))
        << *app->status_message;
    EXPECT_TRUE(app->audio_state.file_worker);
}

TEST_F(LiveUpdateTest, ChoosingADeviceRestartsOnlyOnAnotherOne) {
    start({fake_device("Mic"), fake_device("Line in")});
    frame();
    ASSERT_EQ(host->streams().size(), 1u);
    auto devices = std::get<menu_item::Submenu>(build_menu_model(*app)[2].items[0].kind).items;
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_TRUE(std::get<menu_item::Toggle>(devices[0].kind).checked);
    EXPECT_FALSE(std::get<menu_item::Toggle>(devices[1].kind).checked);

    apply_menu_action(*app, SelectDevice{"Mic"});
    EXPECT_EQ(host->streams().size(), 1u) << "the device in use: no restart";

    apply_menu_action(*app, SelectDevice{"Line in"});
    EXPECT_EQ(host->streams().size(), 2u);
    EXPECT_EQ(host->last_stream()->device(), "Line in-id");
    devices = std::get<menu_item::Submenu>(build_menu_model(*app)[2].items[0].kind).items;
    EXPECT_FALSE(std::get<menu_item::Toggle>(devices[0].kind).checked);
    EXPECT_TRUE(std::get<menu_item::Toggle>(devices[1].kind).checked);
    frame();
    EXPECT_NE(read_file(paths.config_file).find("device = \"Line in\""), std::string::npos)
        << read_file(paths.config_file);

    // After a recording the device stays chosen; choosing it again does nothing.
    frame([&](Frame& f) { f.dropped_files = {DroppedFile{write_wav("a.wav").string()}}; });
    apply_menu_action(*app, SelectDevice{"Line in"});
    EXPECT_EQ(host->streams().size(), 2u);
    EXPECT_TRUE(app->audio_state.file_worker);
}

}  // namespace
}  // namespace app::testing
