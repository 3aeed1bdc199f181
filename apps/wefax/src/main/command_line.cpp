/*
 * Turns the arguments after the program's name into a CommandLine in one pass, then builds the
 * --help text and lays command-line reception overrides over the settings file's. Values are
 * stored by apply_value, switches by apply_flag, and once every argument is read, --help or
 * --version win outright, otherwise check_mode rejects what the chosen mode cannot take. The row
 * order of FLAG_OPTIONS is shared state: apply_flag writes ReceptionOverrides::flags by that index
 * and apply_overrides reads it back by the same index.
 */
#include "main/command_line.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "main/startup.hpp"

namespace app {
namespace {

using Error = std::unexpected<std::string>;

// Only an unsigned decimal filling the whole text counts: "576" gives 576, while "", "-1", "576 "
// and anything beyond the uint32 range give nullopt.
std::optional<std::uint32_t> number(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The options that take a value: "--name VALUE" or "--name=VALUE".
bool takes_value(std::string_view name) {
    // Unknown names give false here, so they fall through to apply_flag and are reported as
    // unknown options.
    return std::ranges::any_of(COMMAND_LINE_OPTIONS, [&](const CommandLineOption& option) {
        return option.name == name && !option.value_name.empty();
    });
}

// Only reached for names that takes_value accepts; a value given twice keeps the last, so
// "--output a --output b" stores "b".
std::expected<void, std::string> apply_value(CommandLine& line, std::string_view name,
                                             std::string_view value) {
    if (name == "--output") {
        line.output_dir = std::string(value);
    } else if (name == "--device") {
        line.device = std::string(value);
    } else if (name == "--ioc") {
        const auto ioc = number(value);
        // An empty optional compares unequal to both, so a non-number is rejected here before the
        // dereference below.
        if (ioc != 576U && ioc != 288U)
            return Error(fmt::format("--ioc takes 576 or 288, not {}", value));
        line.reception.ioc = *ioc == 288 ? wefax::Ioc::Ioc288 : wefax::Ioc::Ioc576;
    } else if (name == "--lpm") {
        const auto lpm = number(value);
        // The rate stays empty both for a non-number and for a count that
        // line_rate_from_lines_per_minute does not map to a rate.
        const auto rate = lpm ? wefax::line_rate_from_lines_per_minute(*lpm) : std::nullopt;
        if (!rate) {
            return Error(fmt::format("--lpm takes 60, 90, 100, 120, 180 or 240, not {}", value));
        }
        line.reception.line_rate = rate;
    }
    return {};
}

// Every reception switch of the command line is in the option list that --help prints.
constexpr bool every_switch_listed() {
    // Run by the static_assert below, so a FLAG_OPTIONS row whose switch is missing from
    // COMMAND_LINE_OPTIONS stops the build; rows with an empty command_line have no switch.
    for (const FlagOption& option : FLAG_OPTIONS) {
        if (option.command_line.empty()) continue;
        if (!std::ranges::any_of(COMMAND_LINE_OPTIONS, [&](const CommandLineOption& listed) {
                return listed.name == option.command_line;
            })) {
            return false;
        }
    }
    return true;
}
static_assert(every_switch_listed());

// False only for a name it does not know. A second mode switch overwrites mode, but the caller
// keeps a flag per switch so check_mode can still refuse both.
bool apply_flag(CommandLine& line, std::string_view name) {
    ReceptionOverrides& reception = line.reception;
    if (name == "--help" || name == "--version") {
        // Decided once the whole line is read: they win over any mode.
    } else if (name == "--decode") {
        line.mode = RunMode::Decode;
    } else if (name == "--headless") {
        line.mode = RunMode::Headless;
    } else {
        for (std::size_t i = 0; i < FLAG_OPTIONS.size(); ++i) {
            if (!FLAG_OPTIONS[i].command_line.empty() && name == FLAG_OPTIONS[i].command_line) {
                // The row's command_line_value, which need not be true, lands at the same index
                // that apply_overrides reads.
                reception.flags[i] = FLAG_OPTIONS[i].command_line_value;
                return true;
            }
        }
        return false;
    }
    return true;
}

// What the chosen mode does not take.
std::expected<void, std::string> check_mode(const CommandLine& line, bool decode, bool headless) {
    if (decode && headless) return Error("--decode and --headless cannot be used together");
    // Any ioc, line rate or flag set makes this differ from the default-constructed overrides.
    const bool reception_given = line.reception != ReceptionOverrides{};
    switch (line.mode) {
        case RunMode::Window:
            if (line.output_dir) return Error("--output needs --decode");
            if (line.device) return Error("--device needs --headless");
            if (reception_given) return Error("reception options need --decode or --headless");
            break;
        case RunMode::Decode:
            if (line.files.empty()) return Error("--decode needs at least one recording");
            if (line.device) return Error("--device needs --headless");
            break;
        case RunMode::Help:
        case RunMode::Version:
            break;
        case RunMode::Headless:
            if (!line.files.empty()) {
                return Error(fmt::format("--headless takes no recording, but was given {}",
                                         line.files.front()));
            }
            if (line.output_dir) return Error("--output needs --decode");
            break;
    }
    return {};
}

}  // namespace

// Options and files may be mixed in any order.
std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string_view> args) {
    CommandLine line;
    bool decode = false;
    bool headless = false;
    bool help = false;
    bool version = false;
    bool only_files = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // "-" alone, any argument not starting with '-', and everything after "--" (even "--help")
        // is a recording.
        if (only_files || arg == "-" || !arg.starts_with('-')) {
            line.files.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            only_files = true;
            continue;
        }
        // For "--ioc=288" the name is "--ioc" and the value "288"; without '=', substr(0, npos)
        // keeps the whole argument as the name.
        const std::size_t equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        if (takes_value(name)) {
            std::string_view value;
            if (equals != std::string_view::npos) {
                value = arg.substr(equals + 1);
            } else if (i + 1 < args.size()) {
                // The next argument is taken as it is, even when it starts with '-': "--output
                // --decode" names a folder "--decode".
                value = args[++i];
            } else {
                return Error(fmt::format("{} needs a value", name));
            }
            if (auto applied = apply_value(line, name, value); !applied)
                return Error(applied.error());
            continue;
        }
        // A switch given a value, such as "--decode=1", is an unknown option.
        if (equals != std::string_view::npos || !apply_flag(line, arg)) {
            return Error(fmt::format("unknown option {}", arg));
        }
        // Recorded apart from line.mode, which only keeps the last mode switch.
        decode = decode || arg == "--decode";
        headless = headless || arg == "--headless";
        help = help || arg == "--help";
        version = version || arg == "--version";
    }
    // Help beats version, and check_mode is skipped, so "--decode --help" without a file still
    // succeeds.
    if (help || version) {
        line.mode = help ? RunMode::Help : RunMode::Version;
        return line;
    }
    if (auto checked = check_mode(line, decode, headless); !checked) return Error(checked.error());
    return line;
}

// Two passes over the table: the widest shown form first, then each row padded to it; "--output
// FOLDER" and "--no-auto-start" are 15 characters, so "--help" gets 9 spaces of padding.
std::string usage_text(const shell::Localizer& localizer) {
    std::string text = shell::translate_args(localizer, "cli-usage", {{"program", APP_NAME}});
    text += "\n\n";
    text += shell::translate(localizer, "cli-about");
    text += "\n\n";
    const auto shown = [](const CommandLineOption& option) {
        return option.value_name.empty() ? std::string(option.name)
                                         : fmt::format("{} {}", option.name, option.value_name);
    };
    std::size_t width = 0;
    for (const CommandLineOption& option : COMMAND_LINE_OPTIONS) {
        width = std::max(width, shown(option).size());
    }
    for (const CommandLineOption& option : COMMAND_LINE_OPTIONS) {
        text += fmt::format("  {:<{}}  {}\n", shown(option), width,
                            shell::translate(localizer, option.help_key));
    }
    text += "\n";
    text += shell::translate(localizer, "cli-hyphen");
    text += "\n";
    return text;
}

std::string version_text() { return titled_version() + "\n"; }

// Only overrides actually given replace a setting; the rest keep the settings file's values.
ReceptionOptions apply_overrides(ReceptionOptions options, const ReceptionOverrides& overrides) {
    if (overrides.ioc) options.ioc = *overrides.ioc;
    if (overrides.line_rate) {
        // A line rate given on the command line turns line-rate inference off.
        options.line_rate = *overrides.line_rate;
        options.infer_lines_per_minute = false;
    }
    for (std::size_t i = 0; i < FLAG_OPTIONS.size(); ++i) {
        // Each row carries a pointer to the ReceptionOptions member its flag sets.
        if (overrides.flags[i]) options.*FLAG_OPTIONS[i].flag = *overrides.flags[i];
    }
    return options;
}

}  // namespace app
