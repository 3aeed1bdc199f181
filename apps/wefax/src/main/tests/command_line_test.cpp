/*
 * Tests parse_command_line on which mode an argument list selects, which files and options it
 * keeps, and the exact message for each mistake. They also check that the usage text, in English
 * and Japanese, lists every entry of COMMAND_LINE_OPTIONS with its translated help, and that
 * apply_overrides lets given options replace saved settings. files() builds an expected
 * CommandLine from defaults with only mode and files set, and a case then adds the fields it
 * expects.
 */
#include "main/command_line.hpp"

#include <gtest/gtest.h>

#include "main/version.hpp"

namespace app {
namespace {

// Lets each case pass its arguments as a braced list.
std::expected<CommandLine, std::string> parse(std::vector<std::string_view> args) {
    return parse_command_line(args);
}

// Every other field keeps its default, so an equality check also proves the parser set nothing
// else.
CommandLine files(RunMode mode, std::vector<std::string> names) {
    CommandLine line;
    line.mode = mode;
    line.files = std::move(names);
    return line;
}

TEST(CommandLineTest, WindowDecodeAndHeadlessLines) {
    struct Case {
        std::vector<std::string_view> args;
        CommandLine expected;
    };
    CommandLine decode_out = files(RunMode::Decode, {"a.wav", "b.wav"});
    decode_out.output_dir = "out";
    CommandLine decode_equals = files(RunMode::Decode, {"a.wav"});
    decode_equals.output_dir = "o=p";
    CommandLine decode_options = files(RunMode::Decode, {"a.wav"});
    decode_options.reception.ioc = wefax::Ioc::Ioc288;
    decode_options.reception.line_rate = wefax::LineRate::Lpm60;
    // The four on/off switches are stored in flags, indexed through flag_option_index by the
    // member they stand for; a --no- option stores false and a plain one stores true.
    decode_options.reception.flags[flag_option_index(&ReceptionOptions::auto_start)] = false;
    decode_options.reception.flags[flag_option_index(&ReceptionOptions::slant_tracking)] = false;
    decode_options.reception.flags[flag_option_index(&ReceptionOptions::inverted)] = true;
    decode_options.reception.flags[flag_option_index(&ReceptionOptions::narrow_shift)] = true;
    CommandLine headless = files(RunMode::Headless, {});
    headless.device = "Line in";
    headless.reception.ioc = wefax::Ioc::Ioc576;
    // An empty list equals a default CommandLine. Options may follow files, "--output=o=p" splits
    // only at the first "=", and "./--help" is a file because only a leading option name counts.
    const std::vector<Case> cases = {
        {{}, CommandLine{}},
        {{"night.wav", "more.wav"}, files(RunMode::Window, {"night.wav", "more.wav"})},
        // "-" and whatever follows "--" are files, whatever they look like.
        {{"--", "-odd.wav", "--decode"}, files(RunMode::Window, {"-odd.wav", "--decode"})},
        {{"-"}, files(RunMode::Window, {"-"})},
        {{"--decode", "a.wav", "--output", "out", "b.wav"}, decode_out},
        {{"a.wav", "--output=o=p", "--decode"}, decode_equals},
        {{"--decode", "--ioc", "288", "--lpm=60", "--no-auto-start", "--no-slant", "--inverted",
          "--narrow", "a.wav"},
         decode_options},
        {{"--headless", "--device", "Line in", "--ioc=576"}, headless},
        // Help and the version win over any mode and need none of its arguments.
        {{"--decode", "--help"}, files(RunMode::Help, {})},
        {{"--version", "--help"}, files(RunMode::Help, {})},
        {{"a.wav", "--version", "--headless"}, files(RunMode::Version, {"a.wav"})},
        {{"./--help"}, files(RunMode::Window, {"./--help"})},
        {{"--", "--version"}, files(RunMode::Window, {"--version"})},
    };
    for (const Case& c : cases) {
        const auto parsed = parse(c.args);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        // On a mismatch the argument count identifies which case failed.
        EXPECT_EQ(*parsed, c.expected) << c.args.size();
    }
}

// Each message names the offending word or pair. Switches reject an "=value" form, and options
// belonging to one mode are refused in another.
TEST(CommandLineTest, MistakesAreNamed) {
    struct Case {
        std::vector<std::string_view> args;
        std::string_view error;
    };
    const std::vector<Case> cases = {
        {{"--decode"}, "--decode needs at least one recording"},
        {{"--decode", "a.wav", "--headless"}, "--decode and --headless cannot be used together"},
        {{"--headless", "a.wav"}, "--headless takes no recording, but was given a.wav"},
        {{"--frobnicate"}, "unknown option --frobnicate"},
        {{"--inverted=yes", "--decode", "a"}, "unknown option --inverted=yes"},
        {{"--help=yes"}, "unknown option --help=yes"},
        {{"-h"}, "unknown option -h"},
        {{"--decode", "a", "--output"}, "--output needs a value"},
        {{"--decode", "a", "--ioc", "300"}, "--ioc takes 576 or 288, not 300"},
        {{"--decode", "a", "--lpm", "120x"}, "--lpm takes 60, 90, 100, 120, 180 or 240, not 120x"},
        {{"a.wav", "--output", "o"}, "--output needs --decode"},
        {{"--decode", "a.wav", "--device", "x"}, "--device needs --headless"},
        {{"--headless", "--output", "o"}, "--output needs --decode"},
        {{"a.wav", "--narrow"}, "reception options need --decode or --headless"},
    };
    for (const Case& c : cases) {
        const auto parsed = parse(c.args);
        ASSERT_FALSE(parsed.has_value()) << c.error;
        EXPECT_EQ(parsed.error(), c.error);
    }
}

TEST(CommandLineTest, UsageListsEveryOptionTheParserKnowsInBothLanguages) {
    for (const CommandLineOption& option : COMMAND_LINE_OPTIONS) {
        const auto parsed = parse({option.name});
        // Given alone, an option may fail for a missing mode or value, but never as unknown.
        EXPECT_TRUE(parsed || !parsed.error().starts_with("unknown option")) << option.name;
    }
    for (const shell::Language language : {shell::Language::En, shell::Language::Ja}) {
        const shell::Localizer localizer = shell::build_localizer(language);
        const std::string text = usage_text(localizer);
        // The program name must appear before the first newline, that is, on the first line.
        EXPECT_TRUE(text.find("velmaris-wefax") < text.find("\n")) << text;
        // Translation keys begin with "cli-", so any such text left over marks a missing
        // translation.
        EXPECT_EQ(text.find("cli-"), std::string::npos) << "a key left untranslated: " << text;
        for (const CommandLineOption& option : COMMAND_LINE_OPTIONS) {
            // Each option name starts its own line, indented by two spaces.
            EXPECT_NE(text.find("\n  " + std::string(option.name)), std::string::npos);
            EXPECT_NE(text.find(shell::translate(localizer, option.help_key) + "\n"),
                      std::string::npos)
                << option.name;
        }
        // The text ends with exactly one newline, never a blank line.
        EXPECT_TRUE(text.ends_with("\n") && !text.ends_with("\n\n"));
    }
    EXPECT_EQ(version_text(), "Velmaris WEFAX " + std::string(APP_VERSION) + "\n");
}

TEST(CommandLineTest, GivenOptionsReplaceTheSettings) {
    ReceptionOptions settings;
    settings.inverted = false;
    // With nothing given, the settings come back unchanged.
    EXPECT_EQ(apply_overrides(settings, {}), settings);
    const auto given = parse({"--decode", "a.wav", "--ioc", "288", "--lpm", "90", "--no-auto-start",
                              "--no-slant", "--inverted", "--narrow"});
    ASSERT_TRUE(given.has_value()) << given.error();
    const ReceptionOptions changed = apply_overrides(settings, given->reception);
    EXPECT_EQ(changed.ioc, wefax::Ioc::Ioc288);
    EXPECT_EQ(changed.line_rate, wefax::LineRate::Lpm90);
    // A line rate given on the command line also switches off inferring it.
    EXPECT_FALSE(changed.infer_lines_per_minute) << "a given line rate is used as it is";
    EXPECT_FALSE(changed.auto_start);
    // auto_stop was not given, so it keeps the value from the settings.
    EXPECT_TRUE(changed.auto_stop);
    EXPECT_FALSE(changed.slant_tracking);
    EXPECT_TRUE(changed.inverted);
    EXPECT_TRUE(changed.narrow_shift);
}

}  // namespace
}  // namespace app
