// velmaris-wefax: a radiofax chart receiver. --help and --version answer at once, even while
// another copy runs. Without options it opens its window (one copy per
// user; the first argument, if any, is a WAV recording to decode at once); --decode and
// --headless run without one and never touch the window library.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "main/app.hpp"
#include "main/command_line.hpp"
#include "main/decode.hpp"
#include "main/headless.hpp"
#include "main/instance_channel.hpp"
#include "main/startup.hpp"
#include "platform/window.hpp"
#include "shell/i18n.hpp"
#include "shell/log.hpp"
#include "shell/process.hpp"
#include "shell/termination.hpp"

namespace {

int fail(const std::string& sentence) {
    fmt::print(stderr, "Error: {}\n", sentence);
    return 1;
}

// Another copy holds the window's lock: hand it the recording (as an absolute path, since its
// working folder is not this one's) or ask it to come to the front, and say which on standard
// error. None when that copy has ended meanwhile and the lock can be taken after all.
std::optional<int> hand_to_running_copy(const app::CommandLine& line, const app::Environment& env,
                                        const std::string& lock_path) {
    app::InstanceRequest request;
    if (!line.files.empty()) {
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(line.files.front(), error);
        request.recording = error ? line.files.front() : absolute.string();
    }
    const std::string socket = app::instance_socket_path(lock_path);
    const shell::Localizer localizer =
        shell::build_localizer(shell::language_from_locale(env.variable));
    // A copy that has just taken the lock binds its socket a moment later.
    std::string reason;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto sent = app::send_instance_request(socket, request);
        if (sent) {
            const std::string said =
                request.recording
                    ? shell::translate_args(localizer, "instance-opened",
                                            {{"path", app::display_path(*request.recording)}})
                    : shell::translate(localizer, "instance-raised");
            fmt::print(stderr, "{}\n", said);
            return 0;
        }
        reason = sent.error();
        const auto lock = app::take_lock(env, std::filesystem::path(lock_path).filename().string());
        if (lock || !lock.error().held) return std::nullopt;
    }
    fmt::print(stderr, "{}\n",
               shell::translate_args(localizer, "instance-no-answer",
                                     {{"lock", app::display_path(lock_path)},
                                      {"socket", app::display_path(socket)},
                                      {"reason", reason}}));
    return 1;
}

int run_window_program(const app::CommandLine& line, const app::Environment& env) {
    const std::string lock_name = fmt::format("{}.lock", app::APP_NAME);
    const std::string lock_path = app::lock_file_path(env, lock_name);
    auto taken = app::take_lock(env, lock_name);
    if (!taken && taken.error().held) {
        if (const auto status = hand_to_running_copy(line, env, lock_path)) return *status;
        taken = app::take_lock(env, lock_name);
    }
    if (!taken) {
        return 0;  // no lock can be had (no folder, no permission): leave quietly
    }
    std::optional<app::InstanceLock> lock = std::move(*taken);
    // Bound at once, so that a later start finds this copy as soon as it holds the lock.
    auto listener = app::InstanceListener::create(app::instance_socket_path(lock_path));
    // On a start-up failure the lock is given back before the error is reported, so that a new
    // copy started on seeing the message is not turned away.
    auto paths = app::resolve_paths(env);
    if (!paths) {
        lock.reset();
        return fail(paths.error().message);
    }
    if (auto prepared = app::prepare_directories(*paths); !prepared) {
        lock.reset();
        return fail(prepared.error().message);
    }
    app::rotate_log(paths->log_file);
    if (const auto log = app::open_log_file(paths->log_file)) {
        shell::install_log_file(*log);
        shell::log_line(fmt::format("{} starting on {}", app::titled_version(), "linux"));
    }
    if (!listener) {
        shell::log_line(fmt::format("later starts cannot reach this copy at {}: {}",
                                    app::display_path(app::instance_socket_path(lock_path)),
                                    listener.error()));
    }

    app::WindowOptions options;
    options.app_id = std::string(app::APP_NAME);
    options.inner_size = ImVec2(app::DEFAULT_WINDOW_WIDTH, app::DEFAULT_WINDOW_HEIGHT);
    options.clamp_to_monitor = false;
    options.icon = app::load_icon();

    std::optional<std::string> wav_path;
    if (!line.files.empty()) {
        wav_path = line.files.front();  // raw bytes
    }
    const std::string app_name = app::titled_version();

    // A termination signal closes the window as Quit does, so that the chart in progress is
    // saved; a program that does not end by itself within a few seconds is ended all the same.
    auto close_request = std::make_shared<app::CloseRequest>();
    shell::watch_termination_signals([close_request](int) { close_request->request(); },
                                     std::chrono::seconds(5));

    app::LaunchContext launch{std::move(*paths), std::move(wav_path),
                              std::move(*lock),  shell::language_from_locale(env.variable),
                              close_request,     listener ? std::move(*listener) : nullptr};
    auto ran = app::run_window(options, app_name,
                               [launch = std::move(launch)](app::CreationContext& context) mutable {
                                   return app::create_app(std::move(launch), context);
                               });
    if (!ran) {
        return fail(ran.error().message);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Under a file-size limit a write then fails with EFBIG, which the save reports, instead of
    // ending the program halfway through a chart.
    shell::ignore_own_signal(SIGXFSZ);
    const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
    const auto line = app::parse_command_line(args);
    if (!line) {
        fmt::print(stderr, "{}: {}\n", app::APP_NAME, line.error());
        return 2;
    }
    const app::Environment env = app::Environment::process();
    switch (line->mode) {
        case app::RunMode::Help:
            fmt::print(
                "{}",
                app::usage_text(shell::build_localizer(shell::language_from_locale(env.variable))));
            return 0;
        case app::RunMode::Version:
            fmt::print("{}", app::version_text());
            return 0;
        case app::RunMode::Decode:
            return app::run_decode(*line, env);
        case app::RunMode::Headless:
            return app::run_headless(*line, env);
        case app::RunMode::Window:
            break;
    }
    return run_window_program(*line, env);
}
