#pragma once

// A WefaxApp on a fake audio host and a headless ImGui context, in a temporary folder, with a
// desktop that records what it is asked.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "audio/test_support/fake_host.hpp"
#include "main/app.hpp"
#include "main/update.hpp"
#include "platform/headless.hpp"

namespace app::testing {

namespace fs = std::filesystem;

class RecordingDesktop final : public shell::Desktop {
  public:
    void set_receiving(bool value) override { receiving.push_back(value); }
    std::expected<void, std::error_code> open_folder(const fs::path& folder) override {
        folders.push_back(folder);
        if (failure) return std::unexpected(*failure);
        return {};
    }
    std::expected<void, std::error_code> open_url(std::string_view url) override {
        urls.emplace_back(url);
        if (failure) return std::unexpected(*failure);
        return {};
    }

    std::expected<void, std::string> notify(std::string_view summary,
                                            std::string_view body) override {
        notifications.emplace_back(std::string(summary) + "\n" + std::string(body));
        return {};
    }

    // The desktop's chooser answers at once with `chooser_answer`, or is missing without one.
    std::unique_ptr<shell::FileRequest> choose_file(const shell::FileChoice& choice) override {
        choices.push_back(choice.title);
        if (!chooser_answer) return nullptr;
        struct Answered final : shell::FileRequest {
            std::optional<shell::ChosenFile> answer;
            std::optional<shell::ChosenFile> poll() override {
                return std::exchange(answer, std::nullopt);
            }
        };
        auto request = std::make_unique<Answered>();
        request->answer = chooser_answer;
        return request;
    }

    std::vector<bool> receiving;
    std::vector<std::string> notifications;
    std::vector<std::string> choices;                 // the titles of the file choosers asked for
    std::optional<shell::ChosenFile> chooser_answer;  // summary and body, a line feed between
    std::vector<fs::path> folders;
    std::vector<std::string> urls;
    std::optional<std::error_code> failure;
};

inline audio::FakeDeviceSpec fake_device(const std::string& name) {
    return audio::FakeDeviceSpec::working(
        audio::DeviceId{name + "-id", audio::HostKind::PulseAudio},
        audio::DeviceDescription{name, {}}, audio::StreamConfig{48000, 1, audio::SampleFormat::F32},
        {audio::ConfigRange{1, audio::SampleFormat::F32, 8000, 96000}});
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class UiFixture : public ::testing::Test {
  protected:
    explicit UiFixture(ImVec2 display = ImVec2(1280.0F, 720.0F)) : gui(display) {}

    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "wefax-ui-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        fs::create_directories(root / "config");
        fs::create_directories(root / "Received");
        std::ofstream(root / "config" / "config.toml").flush();
        paths = AppPaths{(root / "config" / "config.toml").string(), (root / "Received").string(),
                         (root / "log.txt").string()};
    }
    void TearDown() override {
        app.reset();
        fs::remove_all(root);
    }

    // Builds the application on a fake host with these devices (the first is the default).
    void start(std::vector<audio::FakeDeviceSpec> devices = {}, const std::string& config = "",
               shell::Language desktop_language = shell::Language::En) {
        std::ofstream(paths.config_file) << config;
        const bool any = !devices.empty();
        auto fake = std::make_unique<audio::FakeHost>(std::move(devices));
        if (any) fake->set_default_device(0);
        host = fake.get();
        app = load_app(paths, gui, std::move(fake), desktop_language);
        auto recording = std::make_unique<RecordingDesktop>();
        desktop = recording.get();
        app->desktop = std::move(recording);
    }

    // One frame of the per-frame update; `prepare` sets the frame's input first.
    Frame::Commands frame(const std::function<void(Frame&)>& prepare = {}) {
        Frame f = gui.begin_frame();
        if (prepare) prepare(f);
        update_main_window(*app, f);
        gui.end_frame(f);
        return f.commands();
    }

    // Frames, as the window draws them, until the recording asked for has been opened or
    // refused; false when that takes over 10 s.
    bool frames_until_opened() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (app->wav_opening) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            frame();
        }
        return true;
    }

    fs::path root;
    AppPaths paths;
    HeadlessGui gui;
    audio::FakeHost* host = nullptr;
    RecordingDesktop* desktop = nullptr;
    std::unique_ptr<WefaxApp> app;
};

}  // namespace app::testing
