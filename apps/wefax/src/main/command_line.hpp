// The program's command line: which of its three ways it runs (the window, decoding recordings,
// listening as a service) and what it is given for that.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "options/reception_options.hpp"
#include "wefax/model.hpp"

namespace app {

enum class RunMode : std::uint8_t {
    Window,    // no option: the window, with an optional recording to decode at once
    Decode,    // --decode FILE...: every chart of each recording, then exit
    Headless,  // --headless: listen on the device without a window until a signal
};

// Reception options given on the command line; each one given replaces the settings file's.
struct ReceptionOverrides {
    std::optional<wefax::Ioc> ioc;
    std::optional<wefax::LineRate> line_rate;  // also turns line-rate detection off
    bool no_auto_start = false;
    bool no_slant = false;
    bool inverted = false;
    bool narrow = false;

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

// The options of the settings file with the command line's on top.
ReceptionOptions apply_overrides(ReceptionOptions options, const ReceptionOverrides& overrides);

}  // namespace app
