// velmaris-wefax: a radiofax chart receiver. --help and --version answer at once, even while
// another copy runs. Without options it opens its window (one copy per
// user; the first argument, if any, is a WAV recording to decode at once); --decode and
// --headless run without one and never touch the window library.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/app.hpp"
#include "main/command_line.hpp"
#include "main/decode.hpp"
#include "main/headless.hpp"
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

int run_window_program(const app::CommandLine& line, const app::Environment& env) {
    std::optional<app::InstanceLock> lock = app::acquire_instance_lock(env);
    if (!lock) {
        return 0;  // another copy runs (or no lock can be had): leave quietly
    }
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

    app::LaunchContext launch{std::move(*paths), std::move(wav_path), std::move(*lock),
                              shell::language_from_locale(env.variable), close_request};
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
