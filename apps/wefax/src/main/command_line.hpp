// The program's command line: which of its three ways it runs (the window, decoding recordings,
// listening as a service) and what it is given for that, or a request for help or the version.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "options/reception_options.hpp"
#include "shell/i18n.hpp"
#include "wefax/model.hpp"

namespace app {

enum class RunMode : std::uint8_t {
    Window,    // no option: the window, with an optional recording to decode at once
    Decode,    // --decode FILE...: every chart of each recording, then exit
    Headless,  // --headless: listen on the device without a window until a signal
    Help,      // --help: print the usage and exit, whatever else is given
    Version,   // --version: print the version and exit
};

// One option: its name, the name of its value ("" for none) and the message key of the line
// that describes it in the usage text. Every option the parser knows is listed here.
struct CommandLineOption {
    std::string_view name;
    std::string_view value_name;
    std::string_view help_key;
};

inline constexpr CommandLineOption COMMAND_LINE_OPTIONS[] = {
    {"--help", "", "cli-help"},
    {"--version", "", "cli-version"},
    {"--decode", "", "cli-decode"},
    {"--output", "FOLDER", "cli-output"},
    {"--headless", "", "cli-headless"},
    {"--device", "NAME", "cli-device"},
    {"--ioc", "576|288", "cli-ioc"},
    {"--lpm", "LPM", "cli-lpm"},
    {"--no-auto-start", "", "cli-no-auto-start"},
    {"--no-slant", "", "cli-no-slant"},
    {"--inverted", "", "cli-inverted"},
    {"--narrow", "", "cli-narrow"},
};

// Reception options given on the command line; each one given replaces the settings file's.
struct ReceptionOverrides {
    std::optional<wefax::Ioc> ioc;
    std::optional<wefax::LineRate> line_rate;  // also turns line-rate detection off
    // By FLAG_OPTIONS row: the value its command-line switch gives, where one was given.
    std::array<std::optional<bool>, FLAG_OPTIONS.size()> flags{};

    bool operator==(const ReceptionOverrides&) const = default;
};

struct CommandLine {
    RunMode mode = RunMode::Window;
    // Window: at most the first is used. Decode: every one, in order.
    std::vector<std::string> files;
    std::optional<std::string> output_dir;  // Decode
    std::optional<std::string> device;      // Headless: the label of the capture device
    ReceptionOverrides reception;

    bool operator==(const CommandLine&) const = default;
};

// The arguments after the program's name. An argument beginning with "-" is an option unless it
// follows "--" or is "-" itself. The error is one line for standard error.
std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string_view> args);

// What --help prints: the synopsis, what the program does, one line per option, and a line feed
// at the end.
std::string usage_text(const shell::Localizer& localizer);

// What --version prints: titled_version() and a line feed.
std::string version_text();

// The options of the settings file with the command line's on top.
ReceptionOptions apply_overrides(ReceptionOptions options, const ReceptionOverrides& overrides);

}  // namespace app
