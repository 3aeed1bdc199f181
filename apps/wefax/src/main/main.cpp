// velmaris-wefax: a radiofax chart receiver. One copy per user; the first argument, if any, is a
// WAV recording to decode at once.
#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

#include "main/app.hpp"
#include "main/startup.hpp"
#include "platform/window.hpp"
#include "shell/log.hpp"

namespace {

int fail(const std::string& debug) {
    fmt::print(stderr, "Error: {}\n", debug);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Under a file-size limit a write then fails with EFBIG, which the save reports, instead of
    // ending the program halfway through a chart.
    std::signal(SIGXFSZ, SIG_IGN);
    const app::Environment env = app::Environment::process();
    std::optional<app::InstanceLock> lock = app::acquire_instance_lock(env);
    if (!lock) {
        return 0;  // another copy runs (or no lock can be had): leave quietly
    }
    // On a start-up failure the lock is given back before the error is reported, so that a new
    // copy started on seeing the message is not turned away.
    auto paths = app::resolve_paths(env);
    if (!paths) {
        lock.reset();
        return fail(app::debug_text(paths.error()));
    }
    if (auto prepared = app::prepare_directories(*paths); !prepared) {
        lock.reset();
        return fail(app::debug_text(prepared.error()));
    }
    app::rotate_log(paths->log_file);
    if (const auto log = app::open_log_file(paths->log_file)) {
        shell::install_log_file(*log);
        shell::log_line(fmt::format("{} 0.4.2 starting on {}", app::APP_TITLE, "linux"));
    }

    app::WindowOptions options;
    options.app_id = std::string(app::APP_NAME);
    options.inner_size = ImVec2(1280.0F, 720.0F);
    options.clamp_to_monitor = false;
    options.icon = app::load_icon();

    std::optional<std::string> wav_path;
    if (argc > 1) {
        wav_path = std::string(argv[1]);  // raw bytes; a leading hyphen is no option
    }
    const std::string app_name = fmt::format("{} 0.1.2", app::APP_TITLE);

    app::LaunchContext launch{std::move(*paths), std::move(wav_path), std::move(*lock)};
    auto ran = app::run_window(options, app_name,
                               [launch = std::move(launch)](app::CreationContext& context) mutable {
                                   return app::create_app(std::move(launch), context);
                               });
    if (!ran) {
        return fail(app::debug_text(ran.error()));
    }
    return 0;
}
