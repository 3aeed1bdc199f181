/*
 * Tests of the main application, built in a temporary folder over a fake audio host and a headless
 * window. They cover choosing an input device, loading settings at start-up, the window title, and
 * opening WAV recordings in place of live capture. They also cover creating the app from a
 * `LaunchContext` that carries a lock and a remembered window place, and choosing the interface
 * fonts. `write_wav` builds small recordings, and `finish_opening` polls `follow_wav_opening` as
 * frames do until the outcome is applied.
 */
#include "main/app.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audio/test_support/fake_host.hpp"
#include "platform/headless.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
using audio::DeviceDescription;
using audio::DeviceId;
using audio::FakeDeviceSpec;
using audio::FakeHost;
using audio::HostKind;
using audio::InputDevice;

// `mkdtemp` replaces the trailing XXXXXX in place with a unique name and creates the folder. The
// destructor removes the whole tree.
struct TempDir {
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "wefax-app-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

// Each fake device works and streams 48 kHz mono float, accepting any rate from 8000 to 48000.
FakeDeviceSpec device(const std::string& id, const std::string& name) {
    return FakeDeviceSpec::working(DeviceId{id, HostKind::PulseAudio},
                                   DeviceDescription{name, std::nullopt},
                                   audio::StreamConfig{48000, 1, audio::SampleFormat::F32},
                                   {audio::ConfigRange{1, audio::SampleFormat::F32, 8000, 48000}});
}

// `fallback` is the index of the host's default device in `devices`, or none for no default.
std::unique_ptr<FakeHost> host_with(std::vector<FakeDeviceSpec> devices,
                                    std::optional<std::size_t> fallback) {
    auto host = std::make_unique<FakeHost>(std::move(devices));
    host->set_default_device(fallback);
    return host;
}

// The order of preference is the configured label, then the host default, then the first listed
// device. With "Gone" and fallback 2, the third device "c" is chosen; with no fallback it is "a".
// An empty label is treated like a missing one.
TEST(ChooseInputDevice, ConfiguredThenDefaultThenFirst) {
    struct Case {
        const char* name;
        std::optional<std::string> configured;
        std::optional<std::size_t> fallback;
        std::optional<std::string> expected_id;
    };
    const Case cases[] = {
        {"configured and listed", "Mic B", 0, "b"},
        {"configured but missing: default", "Gone", 2, "c"},
        {"configured but missing, no default: first", "Gone", std::nullopt, "a"},
        {"empty label behaves as missing", "", 1, "b"},
        {"nothing configured: default", std::nullopt, 1, "b"},
    };
    for (const Case& c : cases) {
        auto host = host_with({device("a", "Mic A"), device("b", "Mic B"), device("c", "Mic C")},
                              c.fallback);
        const auto devices = audio::list_input_devices(*host);
        ASSERT_TRUE(devices) << c.name;
        const auto chosen = choose_input_device(*host, *devices, c.configured);
        ASSERT_TRUE(chosen) << c.name;
        EXPECT_EQ(chosen->id, *c.expected_id) << c.name;
    }
}

// Of two devices with the same label, the first listed wins. An empty list gives none. In the
// stale case the host default "a" is absent from the offered list, so its first entry "z" is
// chosen.
TEST(ChooseInputDevice, FirstOfTwoEqualLabelsAndNoneForAnEmptyList) {
    auto host = host_with({}, std::nullopt);
    const std::vector<InputDevice> twins = {{"Mic", "x", 0}, {"Mic", "y", 0}};
    EXPECT_EQ(choose_input_device(*host, twins, "Mic")->id, "x");
    EXPECT_FALSE(choose_input_device(*host, {}, "Mic"));
    // The default device counts only when the list offered holds it with the same label.
    auto other = host_with({device("a", "Mic A")}, 0);
    const std::vector<InputDevice> stale = {{"Old", "z", 0}};
    EXPECT_EQ(choose_input_device(*other, stale, std::nullopt)->id, "z");
}

// Each test gets its own folder holding the settings file, received folder and log. `load` gives a
// host with no default device.
struct AppFixture : testing::Test {
    TempDir dir;
    HeadlessGui gui;

    AppPaths paths() const {
        return AppPaths{(dir.path / "config.toml").string(), (dir.path / "received").string(),
                        (dir.path / "velmaris-wefax.log").string()};
    }
    void write_config(const std::string& text) const {
        std::ofstream(dir.path / "config.toml") << text;
    }
    std::unique_ptr<WefaxApp> load(std::vector<FakeDeviceSpec> devices = {}) {
        return load_app(paths(), gui, host_with(std::move(devices), std::nullopt));
    }
};

// A device named in the settings starts capture at load. `strip_generation` already matches the
// reception generation, so the first frame does not clear the strip.
TEST_F(AppFixture, ConfiguredDeviceCapturesFromStartUp) {
    write_config("device = \"Mic B\"\nlanguage = \"ja\"\n");
    auto app = load({device("a", "Mic A"), device("b", "Mic B")});
    ASSERT_TRUE(app->audio_state.chosen_device);
    EXPECT_EQ(app->audio_state.chosen_device->id, "b");
    EXPECT_TRUE(app->audio_state.capture_stream);
    EXPECT_TRUE(app->audio_state.receive_worker);
    EXPECT_EQ(app->strip_generation, app->audio_state.reception_generation);
    EXPECT_EQ(app->localizer.language, shell::Language::Ja);
    EXPECT_FALSE(app->status_message);
    EXPECT_EQ(app->saved_settings.device, "Mic B");
}

// With no devices and no settings, nothing is captured and no device is stored in the live
// settings.
TEST_F(AppFixture, NoDeviceLeavesTheWindowIdle) {
    auto app = load();
    EXPECT_FALSE(app->audio_state.chosen_device);
    EXPECT_FALSE(app->audio_state.capture_stream);
    EXPECT_FALSE(app->audio_state.receive_worker);
    EXPECT_FALSE(app->live_settings().device);
}

// Standard error is captured only to keep test output quiet. Its text is discarded.
TEST_F(AppFixture, BrokenSettingsFileIsReported) {
    write_config("this is = = not toml\n");
    testing::internal::CaptureStderr();
    auto app = load();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(app->status_message);
    EXPECT_THAT(app->status_message->text,
                testing::StartsWith(shell::translate(app->localizer, "error-config") + ": "));
}

// An idle app's title is the bare version text. Once the state is set, the translated state name
// is appended. The loop ends with Japanese still set, so the last check sees its text.
TEST_F(AppFixture, TitleCarriesTheTranslatedStateUnlessIdle) {
    auto app = load();
    EXPECT_EQ(window_title(*app), titled_version());
    app->audio_state.status.state = 3;  // Imaging
    for (const shell::Language language : {shell::Language::En, shell::Language::Ja}) {
        app->localizer = shell::build_localizer(language);
        EXPECT_EQ(window_title(*app), titled_version() + " \xE2\x80\x94 " +
                                          shell::translate(app->localizer, "state-imaging"));
    }
    EXPECT_THAT(window_title(*app), testing::EndsWith("受信中"));
}

// A mono 16-bit recording of `samples` zero samples at `rate`; `sized` false leaves the data
// size at 0, as a recorder that was killed leaves it.
void write_wav(const fs::path& path, std::uint32_t rate, std::uint32_t samples, bool sized = true) {
    // The header is a 44-byte PCM RIFF header: format 1, one channel, 16 bits, byte rate `rate *
    // 2`, block align 2. For 4000 samples the data size is 8000 and the RIFF size 8036.
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + samples * 2);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(sized ? samples * 2 : 0);
    const std::vector<char> zeros(std::size_t{samples} * 2, 0);
    out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
}

// Takes the outcome of the recording being opened, as the frames do; false after 10 s.
bool finish_opening(WefaxApp& app) {
    // `follow_wav_opening` returns true while the outcome is still pending. Polling every
    // millisecond up to the deadline stops a hung opening from stalling the suite.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (follow_wav_opening(app)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A detected format and a 1810-byte strip row are planted before opening, so the test can check
// that a successful opening clears both. It also checks that the reception generation rises by
// exactly one.
TEST_F(AppFixture, OpeningARecordingReplacesLiveReception) {
    write_config("device = \"Mic A\"\n");
    auto app = load({device("a", "Mic A")});
    ASSERT_TRUE(app->audio_state.capture_stream);
    const std::uint64_t generation = app->audio_state.reception_generation;
    const fs::path wav = dir.path / "chart.wav";
    write_wav(wav, 11025, 4000);
    app->detected_format = DetectedFormat{0, 3};
    append_strip_rows(app->chart_strip,
                      RowUpdate{std::vector<std::uint8_t>(1810, 7), 1810, 0, false});

    open_wav_file(*app, wav.string());
    ASSERT_TRUE(finish_opening(*app));
    EXPECT_EQ(app->status_message,
              shell::translate(app->localizer, "status-reading") + ": " + wav.string());
    EXPECT_EQ(app->status_message->tone, StatusTone::Progress);
    EXPECT_FALSE(app->audio_state.capture_stream);
    ASSERT_TRUE(app->audio_state.file_worker);
    EXPECT_EQ(app->audio_state.file_worker->sample_rate, 11025U);
    EXPECT_TRUE(app->audio_state.receive_worker);
    EXPECT_EQ(app->audio_state.reception_generation, generation + 1);
    EXPECT_EQ(app->chart_strip.line_count, 0U);
    EXPECT_EQ(app->detected_format.ioc, wefax::IOC_NONE_BYTE);
}

// The unsized data header makes the reader measure the length from the file, which adds the
// translated note after the path.
TEST_F(AppFixture, ARecordingWhoseHeaderWasNeverFinishedSaysItsLengthCameFromTheFile) {
    auto app = load();
    const fs::path wav = dir.path / "killed.wav";
    write_wav(wav, 11025, 4000, false);
    open_wav_file(*app, wav.string());
    ASSERT_TRUE(finish_opening(*app));
    EXPECT_EQ(app->status_message,
              shell::translate(app->localizer, "status-reading") + ": " + wav.string() + " (" +
                  shell::translate(app->localizer, "status-length-from-file") + ")");
    ASSERT_TRUE(app->audio_state.file_worker);
}

// The three cases are a missing file, a 100-sample recording at 5000 Hz (below the decoder's 6000
// Hz), and plain text. The message is reset each round so each check sees the new refusal. Live
// capture and its worker must survive, and no file worker may be left.
TEST_F(AppFixture, ARecordingThatCannotBeReadLeavesLiveReceptionRunning) {
    write_config("device = \"Mic A\"\n");
    auto app = load({device("a", "Mic A")});
    const fs::path slow = dir.path / "slow.wav";
    write_wav(slow, 5000, 100);
    const fs::path garbage = dir.path / "garbage.wav";
    std::ofstream(garbage) << "not a recording at all, just text";
    const std::string prefix = shell::translate(app->localizer, "error-wav") + ": ";
    struct Case {
        std::string path;
        std::string detail;  // empty: any reader text
    };
    const Case cases[] = {
        {(dir.path / "missing.wav").string(), "No such file or directory"},
        {slow.string(), "5000 Hz is below the 6000 Hz the decoder needs"},
        {garbage.string(), ""},
    };
    for (const Case& c : cases) {
        app->status_message.reset();
        open_wav_file(*app, c.path);
        ASSERT_TRUE(finish_opening(*app)) << c.path;
        ASSERT_TRUE(app->status_message) << c.path;
        EXPECT_THAT(app->status_message->text, testing::StartsWith(prefix)) << c.path;
        if (!c.detail.empty()) {
            EXPECT_THAT(app->status_message->text, testing::HasSubstr(c.detail));
        }
        EXPECT_TRUE(app->audio_state.capture_stream) << c.path;
        EXPECT_TRUE(app->audio_state.receive_worker) << c.path;
        EXPECT_FALSE(app->audio_state.file_worker) << c.path;
    }
}

// The leading "-" in the file name checks that the launch path is opened as a file, not read as an
// option. The status first says "opening" while live capture still runs, and only the finished
// opening replaces capture with the file worker. The 1.5 `ui_scale` reaches the window zoom, and
// the lock's descriptor passes to the app unchanged.
TEST_F(AppFixture, CreatorOpensTheCommandLineRecordingAndTakesTheLock) {
    const fs::path wav = dir.path / "-looks-like-an-option.wav";
    write_wav(wav, 8000, 100);
    write_config("ui_scale = 1.5\n");
    const int fd = ::open((dir.path / "lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    LaunchContext launch{paths(), wav.string(), InstanceLock(fd)};
    testing::internal::CaptureStderr();
    auto created = create_app(std::move(launch), gui, host_with({device("a", "Mic A")}, 0));
    testing::internal::GetCapturedStderr();
    auto* app = dynamic_cast<WefaxApp*>(created.get());
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->status_message,
              shell::translate(app->localizer, "status-opening") + ": " + wav.string());
    EXPECT_TRUE(app->audio_state.capture_stream) << "live capture runs while the file opens";
    ASSERT_TRUE(finish_opening(*app));
    EXPECT_TRUE(app->audio_state.file_worker);
    EXPECT_FALSE(app->audio_state.capture_stream);  // live capture started first, then gave way
    EXPECT_EQ(app->status_message,
              shell::translate(app->localizer, "status-reading") + ": " + wav.string());
    EXPECT_FLOAT_EQ(gui.zoom_factor(), 1.5F);
    EXPECT_EQ(app->title, titled_version());
    ASSERT_TRUE(app->instance_lock);
    EXPECT_EQ(app->instance_lock->fd(), fd);
    EXPECT_FALSE(app->window_fitted);
    EXPECT_FALSE(app->quit_requested);
}

// With monitors spanning x 0–1920 and 1920–3200, the first window (x 2000–3000, y 100–800) lies
// inside the second monitor and is restored. The same place with only the first monitor is
// dropped. So is x 1500–2500, which crosses 1920, and x -10, which starts off-screen. Each round
// opens the lock file anew because each `LaunchContext` takes over its descriptor. `window_fitted`
// must be true exactly when a place was restored.
TEST_F(AppFixture, RememberedWindowPlaceIsRestoredOnlyWhereItStillFitsAMonitor) {
    const std::vector<ScreenRect> two_monitors{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    struct Case {
        const char* config;
        std::vector<ScreenRect> monitors;
        std::optional<ScreenRect> placed;
    };
    const Case cases[] = {
        {"window_x = 2000\nwindow_y = 100\nwindow_width = 1000\nwindow_height = 700\n",
         two_monitors, ScreenRect{2000, 100, 1000, 700}},
        // The second monitor is gone.
        {"window_x = 2000\nwindow_y = 100\nwindow_width = 1000\nwindow_height = 700\n",
         {two_monitors[0]},
         std::nullopt},
        // Across two monitors it fits neither of them.
        {"window_x = 1500\nwindow_y = 100\nwindow_width = 1000\nwindow_height = 700\n",
         two_monitors, std::nullopt},
        {"window_x = -10\nwindow_y = 0\nwindow_width = 800\nwindow_height = 600\n", two_monitors,
         std::nullopt},
        {"", two_monitors, std::nullopt},
    };
    for (const Case& c : cases) {
        write_config(c.config);
        gui.monitors = c.monitors;
        gui.placed.clear();
        const int fd = ::open((dir.path / "lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        auto created = create_app(LaunchContext{paths(), std::nullopt, InstanceLock(fd)}, gui,
                                  host_with({}, std::nullopt));
        auto* app = dynamic_cast<WefaxApp*>(created.get());
        ASSERT_NE(app, nullptr);
        EXPECT_EQ(gui.placed, c.placed ? std::vector{*c.placed} : std::vector<ScreenRect>{})
            << c.config;
        // A restored window is left at its size; any other is fitted to the monitor as usual.
        EXPECT_EQ(app->window_fitted, c.placed.has_value()) << c.config;
    }
}

// The expected list is rebuilt from the font database: every family of UI_FONT_FAMILIES found at
// UI_FONT_WEIGHT, in that order, then the built-in font. The warning must appear on standard error
// exactly when no system family was found. The glyph text must also cover Japanese state text and
// the language menu's own name.
TEST(InterfaceFonts, FirstInstalledFamiliesLeadBothLists) {
    testing::internal::CaptureStderr();
    const FontDefinitions fonts = choose_interface_fonts();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(fonts.proportional.empty());
    EXPECT_EQ(fonts.proportional, fonts.monospace);
    EXPECT_EQ(fonts.proportional.back(), BUILTIN_FONT);
    auto database = FontDatabase::load();
    ASSERT_TRUE(database);
    std::vector<std::string> installed;
    for (const char* family : UI_FONT_FAMILIES) {
        if (database->find(family, UI_FONT_WEIGHT)) {
            installed.emplace_back(family);
        }
    }
    installed.emplace_back(BUILTIN_FONT);
    EXPECT_EQ(fonts.proportional, installed);
    EXPECT_EQ(err.find("no system UI font matched") != std::string::npos, installed.size() == 1);
    EXPECT_THAT(fonts.glyph_text, testing::HasSubstr("受信中"));
    // The language menu's own name for Japanese is no message text.
    EXPECT_THAT(fonts.glyph_text, testing::HasSubstr("日本語"));
}

}  // namespace
}  // namespace app
