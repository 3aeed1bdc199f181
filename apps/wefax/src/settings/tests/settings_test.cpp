/*
 * Tests of the settings layer: reading options from parsed TOML, loading a config file, and
 * writing changed options back into the same text. Reads go through TomlDocument::parse and
 * read_settings, or through load_config, which returns the settings together with a config that
 * holds the document text and any load error. Every write test keeps the same order: load, copy
 * the loaded settings into a saved copy, change a live copy, then call write_config(live, config,
 * saved), after which the tests expect saved to equal live. Log lines are checked by pointing
 * standard error at a file with CapturedStderr, and every file lives in a TempDir of its own.
 */
#include "settings/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "settings/tests/test_files.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
using testing::CapturedStderr;
using testing::count_of;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Starts from default Settings and applies one change, so each expectation differs from the
// defaults only where its case says. Only lambdas without captures convert to this function
// pointer, which is why no case's lambda captures anything.
Settings with(void (*change)(Settings&)) {
    Settings settings;
    change(settings);
    return settings;
}

// Each document is parsed and read, and anything of the wrong type or out of range leaves the
// default in place. Worked cases: ui_scale is clamped to [0.5, 3.0], so 0.1 gives 0.5 and 7.5,
// 1e300 and inf give 3.0, while nan and the integer 1 are ignored. The language is matched without
// regard to case ("jA" gives Ja), but "jap" and "de" keep the default. Keys under a [table] header
// are never read as options.
TEST(ReadSettings, NormalisesEveryKey) {
    struct Case {
        const char* document;
        Settings expected;
    };
    // Further worked cases: ioc takes only the integers 288 or 576, and lines_per_minute only
    // listed rates such as 90 or 240. Window keys count only when all four are integers and the
    // size is in range, so a width of 0 or 40000 is refused. Chart rotation is in quarter turns,
    // so 270 gives ChartRotation{3}, while 45, 360 and -90 are refused.
    const Case cases[] = {
        {"", Settings{}},
        {"language = \"JA\"", with([](Settings& s) { s.language = shell::Language::Ja; })},
        {"language = \"jA\"", with([](Settings& s) { s.language = shell::Language::Ja; })},
        {"language = \"jap\"", Settings{}},
        {"language = \"de\"", Settings{}},
        {"language = 1", Settings{}},
        {"ui_scale = 1", Settings{}},
        {"ui_scale = 1.1", with([](Settings& s) { s.ui_scale = 1.1F; })},
        {"ui_scale = 0.1", with([](Settings& s) { s.ui_scale = 0.5F; })},
        {"ui_scale = 7.5", with([](Settings& s) { s.ui_scale = 3.0F; })},
        {"ui_scale = 1e300", with([](Settings& s) { s.ui_scale = 3.0F; })},
        {"ui_scale = inf", with([](Settings& s) { s.ui_scale = 3.0F; })},
        {"ui_scale = -inf", with([](Settings& s) { s.ui_scale = 0.5F; })},
        {"ui_scale = nan", Settings{}},
        {"device = \"\"", with([](Settings& s) { s.device = ""; })},
        {"device = \"USB \\\"Audio\\\"\"", with([](Settings& s) { s.device = "USB \"Audio\""; })},
        {"device = 5", Settings{}},
        {"device = \"\"\"a\\\n  日本\"\"\"", with([](Settings& s) { s.device = "a日本"; })},
        {"device = '''\\\xc3\xa9'''", with([](Settings& s) { s.device = "\\\xc3\xa9"; })},
        {"# ü\ndevice = \"日本\" # é\nx = '''Ї\n'''", with([](Settings& s) { s.device = "日本"; })},
        {"ioc = 288", with([](Settings& s) { s.reception.ioc = wefax::Ioc::Ioc288; })},
        {"ioc = 576.0", Settings{}},
        {"ioc = \"288\"", Settings{}},
        {"ioc = 300", Settings{}},
        {"lines_per_minute = 90",
         with([](Settings& s) { s.reception.line_rate = wefax::LineRate::Lpm90; })},
        {"lines_per_minute = 240",
         with([](Settings& s) { s.reception.line_rate = wefax::LineRate::Lpm240; })},
        {"lines_per_minute = 121", Settings{}},
        {"lines_per_minute = 4294967356", Settings{}},  // 60 + 2^32 must not wrap to 60
        {"lines_per_minute = -60", Settings{}},
        {"auto_start = false\nauto_stop = false\ninfer_lines_per_minute = false\n"
         "slant_tracking = false\ninverted = true\nnarrow_shift = true\nauto_save = false",
         with([](Settings& s) {
             // Each boolean is set to the opposite of its default (the defaults are listed in
             // LIVE_LINES), so a key that went unread would show up as a mismatch.
             ReceptionOptions& r = s.reception;
             r.auto_start = r.auto_stop = r.infer_lines_per_minute = r.slant_tracking = false;
             r.inverted = r.narrow_shift = true;
             s.auto_save = false;
         })},
        {"inverted = \"true\"\nauto_save = 0", Settings{}},
        {"[table]\nioc = 288\nlanguage = \"ja\"", Settings{}},
        {"window_x = -1920\nwindow_y = 24\nwindow_width = 800\nwindow_height = 600",
         with([](Settings& s) {
             // The fields are x, y, width and height in that order; a negative x is kept as it is.
             s.window = WindowGeometry{-1920, 24, 800, 600};
         })},
        {"window_x = 0\nwindow_y = 0\nwindow_width = 800", Settings{}},  // all four or none
        {"window_x = 0\nwindow_y = 0\nwindow_width = 0\nwindow_height = 600", Settings{}},
        {"window_x = 0\nwindow_y = 0\nwindow_width = 40000\nwindow_height = 600", Settings{}},
        {"window_x = 0.5\nwindow_y = 0\nwindow_width = 800\nwindow_height = 600", Settings{}},
        {"view = \"chart\"\nchart_rotation = 270", with([](Settings& s) {
             s.view = MainView::Chart;
             // 270 degrees is three quarter turns.
             s.chart_rotation = ChartRotation{3};
         })},
        {"view = \"charts\"\nchart_rotation = 90", with([](Settings& s) {
             // The lowercase string "charts" is expected to read as MainView::Folder, while
             // "Chart" with a capital letter and the integer 1 are both refused.
             s.view = MainView::Folder;
             s.chart_rotation = ChartRotation{1};
         })},
        {"view = \"Chart\"\nchart_rotation = 45", Settings{}},
        {"view = 1\nchart_rotation = 360", Settings{}},
        {"chart_rotation = -90", Settings{}},
    };
    for (const Case& c : cases) {
        // The parse must succeed first, so that a failure names the document text rather than
        // comparing against an empty result.
        const auto document = TomlDocument::parse(c.document);
        ASSERT_TRUE(document.has_value()) << c.document;
        EXPECT_EQ(read_settings(*document), c.expected) << c.document;
    }
}

// The desktop's language stands in only where the file names none.
TEST(ReadSettings, DesktopLanguageWhenTheFileNamesNone) {
    struct Case {
        const char* document;
        shell::Language expected;
    };
    // The second argument to read_settings is the desktop language, Ja here. It fills in only when
    // the root holds no language string at all. A string that names no known language, such as
    // "de", reads as En, not as the desktop's Ja.
    const Case cases[] = {
        {"", shell::Language::Ja},
        {"language = 1", shell::Language::Ja},  // a value of another type names nothing
        {"[table]\nlanguage = \"en\"", shell::Language::Ja},
        {"language = \"en\"", shell::Language::En},
        {"language = \"de\"", shell::Language::En},
        {"language = \"ja\"", shell::Language::Ja},
    };
    for (const Case& c : cases) {
        const auto document = TomlDocument::parse(c.document);
        ASSERT_TRUE(document.has_value()) << c.document;
        EXPECT_EQ(read_settings(*document, shell::Language::Ja).language, c.expected) << c.document;
    }

    const TempDir dir("settings_desktop_language");
    // A missing file and a file that fails to parse both fall back to the desktop language as
    // well.
    EXPECT_EQ(load_config(dir.path() / "missing.toml", shell::Language::Ja).settings.language,
              shell::Language::Ja);
    // The stray "x" makes the whole file fail to parse, so its "en" is never seen.
    write_file(dir.path() / "broken.toml", "language = \"en\" x\n");
    // The parse error is logged; capturing it keeps it out of the test output, and it is not
    // checked here.
    const CapturedStderr quiet(dir.path() / "stderr");
    EXPECT_EQ(load_config(dir.path() / "broken.toml", shell::Language::Ja).settings.language,
              shell::Language::Ja);
}

TEST(LoadConfig, MissingFileGivesDefaultsAndUnreadableFilesAreLoggedAndNeverWritten) {
    const TempDir dir("settings_load");
    // A missing file is not a failure: no flag is set, no error is stored, and the settings are
    // the defaults.
    const auto missing = load_config(dir.path() / "config.toml");
    EXPECT_FALSE(missing.config.load_failed);
    EXPECT_FALSE(missing.config.load_error.has_value());
    EXPECT_EQ(missing.settings, Settings{});

    struct Case {
        const char* name;
        std::string contents;  // written to the file; empty with a directory in its place
        std::string error_start;
    };
    // Each error_start is only a prefix of the expected error text. The first case shows the full
    // layout: a location line, a gutter as wide as the line number, the quoted line, and a caret
    // under the column.
    const Case cases[] = {
        {"syntax.toml", "ioc = 288\nlanguage = \"ja\" x\n",
         "TOML parse error at line 2, column 17\n  |\n2 | language = \"ja\" x\n  |                 "
         "^\n"},
        // The column counts characters, not bytes.
        {"wide.toml", "device = \"日本\" ?\n", "TOML parse error at line 1, column 15\n"},
        {"bytes.toml", "device = \"\xff\"\n", "stream did not contain valid UTF-8"},
        // A header that does not start with a key broke an assumption of the reader's.
        {"header.toml", "ioc = 288\n[ # a comment\n",
         "TOML parse error at line 2, column 3\n  |\n2 | [ # a comment\n  |   ^\nError while "
         "parsing key: expected bare key starting character or string delimiter, saw '#'\n"},
        {"array header.toml", "[[\x01]]", "TOML parse error at line 1, column 3\n"},
        // The reader's test for blanks other than ASCII ones broke on these.
        {"stray.toml", "ioc = 288\n Ї5 = 1\n",
         "TOML parse error at line 2, column 2\n  |\n2 |  Ї5 = 1\n  |  ^\nunexpected character "
         "U+0407 outside a string or comment\n"},
        // The reader asserted a digit after a date's "T"; debug and sanitizer builds ended here.
        {"time.toml", "auto_save = 1979-05-27Tx\n", "TOML parse error at line 1, column 13\n"},
        {"quote in a value.toml", "x = 1.5x'\xEF\xBF\xBD'\n",
         "TOML parse error at line 1, column 10\n"},
        // The reader's test for blanks again, on what follows a backslash in such a string.
        {"continuation.toml",
         "x = \"\"\"a\\\n  \xc3\xa9"
         "b\"\"\"\n",
         "TOML parse error at line 2, column 3\n"},
        {"escape.toml",
         "x = \"\"\"a\\\xc3\xa9"
         "b\"\"\"\n",
         "TOML parse error at line 1, column 10\n"},
        {"blank after escape.toml", "x = \"\"\"a\\\n\xef\xbb\xbf\xc7\x96\"\"\"\n",
         "TOML parse error at line 2, column 2\n"},
        {"stray blank.toml", "ioc =\u3000288\n", "TOML parse error at line 1, column 6\n"},
        {"folder.toml", "", "Is a directory"},
    };
    for (const Case& c : cases) {
        const fs::path path = dir.path() / c.name;
        // An empty contents string puts a directory at the path instead, so reading fails with "Is
        // a directory".
        if (c.contents.empty()) {
            fs::create_directory(path);
        } else {
            write_file(path, c.contents);
        }
        // The capture file is opened with truncation, so err.text() holds only this case's log.
        const CapturedStderr err(dir.path() / "stderr");
        auto loaded = load_config(path);
        const std::string logged = err.text();
        EXPECT_TRUE(loaded.config.load_failed) << c.name;
        ASSERT_TRUE(loaded.config.load_error.has_value()) << c.name;
        // rfind with a start position of 0 can only match at offset 0, so this is a starts-with
        // test.
        EXPECT_EQ(loaded.config.load_error->rfind(c.error_start, 0), 0u)
            << *loaded.config.load_error;
        EXPECT_EQ(loaded.settings, Settings{});
        // After a failed load the held document stays empty instead of holding the unreadable
        // text.
        EXPECT_TRUE(loaded.config.document.text().empty());
        // The log line has the form " could not read <path>: <error>".
        EXPECT_NE(logged.find(" could not read " + path.string() + ": " + c.error_start),
                  std::string::npos)
            << logged;

        // No change of options ever reaches a file that could not be read.
        Settings saved = loaded.settings;
        // Toggling true, false, true means every call sees a change against saved. saved is
        // expected to follow live each time, while the file is never written.
        for (const bool inverted : {true, false, true}) {
            Settings live = saved;
            live.reception.inverted = inverted;
            live.device = "Card";
            write_config(live, loaded.config, saved);
            EXPECT_EQ(saved, live);
        }
        // The directory case has no contents to compare.
        if (!c.contents.empty()) {
            EXPECT_EQ(read_file(path), c.contents);
        }
    }
}

// Joins count copies of part with joint between them, so ("a", 3, ".") gives "a.a.a" and a count
// of 0 gives "".
std::string repeated(std::string_view part, std::size_t count, std::string_view joint) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += i == 0 ? "" : joint;
        text += part;
    }
    return text;
}

// Every refused case must report the 64-level limit at the column where the depth is passed.
// Dotted key: the nth "a" starts at column 2n-1, so the 65th is at column 129. Table header: after
// the "[" the nth part is at column 2n, so the 65th is at 130. Quoted parts: each "'a' . " is 6
// wide after the "[", so the 65th part is at 2 + 6*64 = 386. Key under a header: 60 header levels
// plus the fifth "k" at column 9 make 65.
TEST(LoadConfig, DocumentsNestedTooDeeplyAreRefusedBeforeTheyAreParsed) {
    const TempDir dir("settings_deep");
    struct Case {
        const char* name;
        std::string contents;
        std::string error_start;
    };
    const Case cases[] = {
        // The depth of these once overflowed the stack in the reader or in the key scan.
        {"dotted key", repeated("a", 100'000, ".") + " = 1\n",
         "TOML parse error at line 1, column 129\n"},
        {"table header", "[" + repeated("a", 1'000'000, ".") + "]\n",
         "TOML parse error at line 1, column 130\n"},
        {"quoted parts", "x = 1\n[" + repeated("'a'", 65, " . ") + "]\n",
         "TOML parse error at line 2, column 386\n"},
        // The header's depth counts toward its keys'; arrays and inline tables add a level each.
        {"key under a header", "[" + repeated("t", 60, ".") + "]\nk.k.k.k.k = 1\n",
         "TOML parse error at line 2, column 9\n"},
        {"arrays", "x = " + repeated("[", 200, "") + repeated("]", 200, "") + "\n",
         "TOML parse error at line 1, column 68\n"},
        {"inline tables", "x = " + repeated("{a = ", 70, "") + "1" + repeated("}", 70, "") + "\n",
         "TOML parse error at line 1, column 321\n"},
    };
    for (const Case& c : cases) {
        const fs::path path = dir.path() / "config.toml";
        write_file(path, c.contents);
        const CapturedStderr err(dir.path() / "stderr");
        auto loaded = load_config(path);
        EXPECT_TRUE(loaded.config.load_failed) << c.name;
        ASSERT_TRUE(loaded.config.load_error.has_value()) << c.name;
        const std::string& error = *loaded.config.load_error;
        EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << c.name << ": " << error.substr(0, 300);
        EXPECT_NE(error.find("nested more than 64 levels deep"), std::string::npos) << c.name;
        // The table header line is two million characters long. Because the quoted stretch is cut
        // to 120 characters, the error text stays short.
        EXPECT_LT(error.size(), 1000u) << c.name << ": the quoted line is cut around the fault";
        Settings saved = loaded.settings;
        Settings live = saved;
        live.reception.inverted = true;
        write_config(live, loaded.config, saved);
        // The refused file must still hold its original bytes after the attempted write.
        EXPECT_EQ(read_file(path), c.contents) << c.name;
    }

    // As deep as allowed: read, and written back beside the deep keys.
    const fs::path path = dir.path() / "edge.toml";
    // Sits exactly at the limit: the dotted key has 64 parts, and the header has 63 parts plus the
    // key c, which makes 64. The file must load, and the new ioc must be written beside these deep
    // keys.
    write_file(path, repeated("a", 64, ".") + " = 1\n[" + repeated("b", 63, ".") +
                         "]\nc = 1\n[e]\nf = [" + repeated("[", 60, "") + "{g = 1}" +
                         repeated("]", 61, "") + "\n");
    auto loaded = load_config(path);
    ASSERT_FALSE(loaded.config.load_failed) << *loaded.config.load_error;
    Settings saved = loaded.settings;
    Settings live = saved;
    live.reception.ioc = wefax::Ioc::Ioc288;
    write_config(live, loaded.config, saved);
    EXPECT_EQ(load_config(path).settings, live);
}

// The live options of the write-back table below.
const Settings LIVE = with([](Settings& s) {
    // Only device and ioc differ from the defaults; every other key in LIVE_LINES carries its
    // default value.
    s.device = "Card";
    s.reception.ioc = wefax::Ioc::Ioc288;
});

// All the option keys for LIVE, in their order.
const char* const LIVE_LINES[] = {
    "language = \"en\"\n",      "ui_scale = 1.0\n",
    "device = \"Card\"\n",      "ioc = 288\n",
    "lines_per_minute = 120\n", "auto_start = true\n",
    "auto_stop = true\n",       "infer_lines_per_minute = true\n",
    "slant_tracking = true\n",  "inverted = false\n",
    "narrow_shift = false\n",   "auto_save = true\n",
    "view = \"strip\"\n",       "chart_rotation = 0\n",
};

// LIVE's lines for the keys the document does not have.
std::string missing_lines(const std::vector<std::string>& present) {
    // Takes the key as the text before the first space of each LIVE line and keeps LIVE_LINES
    // order. For example, missing_lines({"ioc"}) gives every line except "ioc = 288\n".
    std::string lines;
    for (const char* line : LIVE_LINES) {
        const std::string key = std::string(line).substr(0, std::string(line).find(' '));
        if (std::find(present.begin(), present.end(), key) == present.end()) {
            lines += line;
        }
    }
    return lines;
}

// Expected behaviour: a value is replaced after its "=", which drops any trailing comment on that
// line. Comments, blank lines and unrelated keys are kept. Missing keys are added after the last
// root assignment and before the first table header. In "layout survives", "JA" becomes "en"
// because LIVE's language is En, the quoted key "auto_stop" is edited in place, and ioc under
// [extra] is left untouched. In "multi-line value" the whole array is replaced, up to the end of
// its comment. A CRLF file gets its new lines with "\n" only.
TEST(WriteConfig, EditsTheDocumentInPlace) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;
        bool reads_back = true;
    };
    // In "table of that name", ioc is held as a table. It is neither replaced nor added, so
    // reading the file back gives the default ioc rather than LIVE's, which is why reads_back is
    // false.
    const Case cases[] = {
        {"empty file", "", missing_lines({})},
        {"layout survives",
         "# Velmaris settings\n"
         "\n"
         "language = \"JA\"   # upper case\n"
         "other = \"kept\"    # a key of another name\n"
         "\n"
         "# the chart format\n"
         "ioc    =   576 # trailing comment\n"
         "device = \"Old card\"\n"
         "\"auto_stop\" = false\n"
         "\n"
         "[extra]\n"
         "ioc = 123   # not ours\n",
         "# Velmaris settings\n"
         "\n"
         "language = \"en\"\n"
         "other = \"kept\"    # a key of another name\n"
         "\n"
         "# the chart format\n"
         "ioc    = 288\n"
         "device = \"Card\"\n"
         "\"auto_stop\" = true\n" +
             missing_lines({"language", "ioc", "device", "auto_stop"}) +
             "\n"
             "[extra]\n"
             "ioc = 123   # not ours\n"},
        {"no final line feed", "ioc = 576", "ioc = 288\n" + missing_lines({"ioc"})},
        {"byte order mark", "\xEF\xBB\xBFioc = 576 # c\n",
         "\xEF\xBB\xBFioc = 288\n" + missing_lines({"ioc"})},
        {"CRLF lines", "ioc = 576 # c\r\n[t]\r\nx = 1\r\n",
         "ioc = 288\r\n" + missing_lines({"ioc"}) + "[t]\r\nx = 1\r\n"},
        {"only a table", "# head\n[t]\nx = 1\n", "# head\n" + missing_lines({}) + "[t]\nx = 1\n"},
        {"dotted key in the root", "a.b = 1\n\n[t]\n", "a.b = 1\n" + missing_lines({}) + "\n[t]\n"},
        {"multi-line value", "device = [\n  1,\n  2 ] # gone\nioc = 576\n",
         "device = \"Card\"\nioc = 288\n" + missing_lines({"device", "ioc"})},
        // A table of one of the names is not thrown away for a value.
        {"table of that name", "[ioc]\nx = 1\n", missing_lines({"ioc"}) + "[ioc]\nx = 1\n", false},
    };
    for (const Case& c : cases) {
        const TempDir dir("settings_write");
        const fs::path path = dir.path() / "config.toml";
        write_file(path, c.before);
        auto loaded = load_config(path);
        ASSERT_FALSE(loaded.config.load_failed) << c.name;
        Settings saved = loaded.settings;
        write_config(LIVE, loaded.config, saved);
        EXPECT_EQ(saved, LIVE);
        EXPECT_EQ(read_file(path), c.after) << c.name;
        // The held document must equal the file, so that the next write starts from what was
        // written.
        EXPECT_EQ(loaded.config.document.text(), c.after) << c.name;
        if (c.reads_back) {
            EXPECT_EQ(load_config(path).settings, LIVE) << c.name;
        }
    }
}

TEST(WriteConfig, RemovesTheDeviceWhenNoneIsInUseAndLeavesAnUnchangedFileAlone) {
    const TempDir dir("settings_device");
    const fs::path path = dir.path() / "config.toml";
    const std::string before =
        "language = \"JA\"\n# the card\ndevice = \"Card\" # mine\nioc = 288\n";
    write_file(path, before);
    auto loaded = load_config(path);
    Settings saved = loaded.settings;

    // Equal options: the normalised "JA" stays in the file.
    write_config(loaded.settings, loaded.config, saved);
    EXPECT_EQ(read_file(path), before);

    Settings live = saved;
    live.device.reset();
    // With no device the whole device line is removed, together with its trailing comment, while
    // the comment line above it stays. This first real write also rewrites language in lowercase
    // and appends every key the file lacks. Index 0 (language) and index 3 (ioc) are already in
    // the file, and index 2 (device) is skipped because the device has no value.
    write_config(live, loaded.config, saved);
    EXPECT_EQ(read_file(path), "language = \"ja\"\n# the card\nioc = 288\n" +
                                   std::string(LIVE_LINES[1]) + LIVE_LINES[4] + LIVE_LINES[5] +
                                   LIVE_LINES[6] + LIVE_LINES[7] + LIVE_LINES[8] + LIVE_LINES[9] +
                                   LIVE_LINES[10] + LIVE_LINES[11] + LIVE_LINES[12] +
                                   LIVE_LINES[13]);
    EXPECT_EQ(load_config(path).settings, live);

    // A device on the file's last line, without a line feed, goes without leaving a blank line.
    write_file(path, "device= 0o16");
    auto last = load_config(path);
    Settings last_saved = last.settings;
    Settings changed = last_saved;
    changed.reception.inverted = true;
    write_config(changed, last.config, last_saved);
    EXPECT_EQ(read_file(path).rfind("language = \"en\"\n", 0), 0u) << read_file(path);
}

TEST(WriteConfig, WindowPlaceIsAddedOnceKnownAndThenEditedInPlace) {
    const TempDir dir("settings_window");
    const fs::path path = dir.path() / "config.toml";
    write_file(path, "# where the window was\nwindow_x = 5 # left\n[table]\nx = 1\n");
    auto loaded = load_config(path);
    // A single window key gives no window at all.
    EXPECT_FALSE(loaded.settings.window) << "one key is not a place";
    Settings saved = loaded.settings;
    Settings live = saved;
    live.reception.inverted = true;
    write_config(live, loaded.config, saved);
    // While live.window is empty, the lone window_x line keeps its value and its comment.
    EXPECT_NE(read_file(path).find("window_x = 5 # left\n"), std::string::npos)
        << "a place not yet known leaves the keys alone";

    live.window = WindowGeometry{-1920, 24, 800, 600};
    // Once a window is known, window_x is edited in place, which drops its comment. The other
    // three keys are appended after the last root assignment and before [table].
    write_config(live, loaded.config, saved);
    const std::string text = read_file(path);
    EXPECT_EQ(text.rfind("# where the window was\nwindow_x = -1920\n", 0), 0u) << text;
    EXPECT_NE(text.find("window_y = 24\nwindow_width = 800\nwindow_height = 600\n[table]\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(load_config(path).settings, live);
}

TEST(WriteConfig, ZoomIsWrittenAsTheShortestTextOfItsSinglePrecisionValue) {
    struct Case {
        float zoom;
        const char* written;
    };
    constexpr Case cases[] = {{1.1F, "1.1"},
                              {1.3F, "1.3"},
                              {1.0F, "1.0"},
                              {1.5F, "1.5"},
                              {0.5F, "0.5"},
                              {3.0F, "3.0"},
                              {2.9999993F, "2.9999993"},
                              {0.8999999761581421F, "0.9"}};
    const TempDir dir("settings_zoom");
    const fs::path path = dir.path() / "config.toml";
    for (const Case c : cases) {
        EXPECT_EQ(toml_float(c.zoom), c.written);
        // On the first pass the file does not exist yet, so the defaults are loaded and the write
        // creates the file.
        auto loaded = load_config(path);
        Settings saved = loaded.settings;
        Settings live = saved;
        live.ui_scale = c.zoom;
        write_config(live, loaded.config, saved);
        // The leading "\n" makes sure the match is a whole line starting with ui_scale.
        EXPECT_NE(read_file(path).find("\nui_scale = " + std::string(c.written) + "\n"),
                  std::string::npos)
            << read_file(path);
        EXPECT_EQ(load_config(path).settings.ui_scale, c.zoom) << c.written;
    }
}

TEST(TomlString, EscapesWhatABasicStringCannotHold) {
    struct Case {
        std::string_view text;
        std::string_view written;
    };
    constexpr Case cases[] = {
        {"USB Audio", "\"USB Audio\""},
        {"a \"b\" \\ c", R"("a \"b\" \\ c")"},
        {"tab\tline\nend\r", R"("tab\tline\nend\r")"},
        {"\x01\x7f", R"("\u0001\u007F")"},
        {"内蔵オーディオ", "\"内蔵オーディオ\""},
        {"bad \xff byte", "\"bad \uFFFD byte\""},
    };
    for (const Case c : cases) {
        EXPECT_EQ(toml_string(c.text), c.written);
    }
}

TEST(WriteConfig, AFailedSaveIsLoggedOncePerChange) {
    const TempDir dir("settings_fail");
    const fs::path folder = dir.path() / "gone";
    fs::create_directory(folder);
    const fs::path path = folder / "config.toml";
    auto loaded = load_config(path);
    Settings saved = loaded.settings;
    // Removing the folder after the load makes every save fail with "No such file or directory".
    fs::remove_all(folder);

    const CapturedStderr err(dir.path() / "stderr");
    Settings live = saved;
    live.reception.inverted = true;
    write_config(live, loaded.config, saved);
    // saved already equals live after the failed first save, so this call does not try again; only
    // the auto_save change below logs a second time.
    write_config(live, loaded.config, saved);  // nothing changed: not tried again
    live.auto_save = false;
    write_config(live, loaded.config, saved);
    EXPECT_EQ(saved, live);
    const std::string expected =
        " could not save " + path.string() + ": No such file or directory\n";
    EXPECT_EQ(count_of(err.text(), expected), 2u) << err.text();
}

TEST(WriteConfig, AKeyTheFileHoldsAsATableIsLoggedOnceAndLeftAlone) {
    const TempDir dir("settings_table_key");
    const fs::path path = dir.path() / "config.toml";
    // "inverted.x" makes inverted a dotted table, and [ioc] makes ioc a header table.
    write_file(path, "inverted.x = 1\n[ioc]\ny = 2\n");
    auto loaded = load_config(path);
    Settings saved = loaded.settings;
    const CapturedStderr err(dir.path() / "stderr");
    Settings live = saved;
    // Three writes change both keys each time, yet each key's refusal must be logged only once,
    // which gives exactly two "could not save" lines in all. Both tables are left in the file.
    for (const bool inverted : {true, false, true}) {
        live.reception.inverted = inverted;
        live.reception.ioc = inverted ? wefax::Ioc::Ioc288 : wefax::Ioc::Ioc576;
        write_config(live, loaded.config, saved);
    }
    const std::string logged = err.text();
    for (const char* key : {"inverted", "ioc"}) {
        EXPECT_EQ(count_of(logged, " could not save \"" + std::string(key) + "\" in " +
                                       path.string() + ": the file holds it as a table\n"),
                  1u)
            << logged;
    }
    EXPECT_EQ(count_of(logged, "could not save"), 2u) << logged;
    const std::string written = read_file(path);
    EXPECT_EQ(written.rfind("inverted.x = 1\n", 0), 0u) << written;
    EXPECT_NE(written.find("[ioc]\ny = 2\n"), std::string::npos) << written;
}

TEST(WriteConfig, AReadOnlyFileIsNotReplaced) {
    // File permissions do not stop the superuser, so this check cannot work when running as root.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind the superuser";
    }
    const TempDir dir("settings_readonly");
    const fs::path path = dir.path() / "config.toml";
    write_file(path, "ioc = 576\n");
    // With owner-read only, the save is expected to log "Permission denied" once and leave the old
    // contents.
    fs::permissions(path, fs::perms::owner_read);
    auto loaded = load_config(path);
    Settings saved = loaded.settings;
    const CapturedStderr err(dir.path() / "stderr");
    Settings live = saved;
    live.reception.ioc = wefax::Ioc::Ioc288;
    write_config(live, loaded.config, saved);
    EXPECT_EQ(count_of(err.text(), " could not save " + path.string() + ": Permission denied\n"),
              1u);
    EXPECT_EQ(read_file(path), "ioc = 576\n");
}

TEST(WriteConfig, ReplacingKeepsALinkedFileAndItsPermissions) {
    const TempDir dir("settings_link");
    fs::create_directory(dir.path() / "dotfiles");
    const fs::path real = dir.path() / "dotfiles" / "config.toml";
    const fs::path link = dir.path() / "config.toml";
    write_file(real, "ioc = 576\n");
    // Read and write for the owner only, so the permission check below can tell whether a
    // replacement kept them.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(real, link);
    auto loaded = load_config(link);
    Settings saved = loaded.settings;
    Settings live = saved;
    live.reception.ioc = wefax::Ioc::Ioc288;
    write_config(live, loaded.config, saved);
    // The link must stay a link, and the write must land in the file it points to.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(real).rfind("ioc = 288\n", 0), 0u);
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // A link to a file that does not exist yet gets that file.
    const fs::path later = dir.path() / "dotfiles" / "later.toml";
    const fs::path dangling = dir.path() / "later.toml";
    fs::create_symlink(later, dangling);
    // The dangling link loads as a missing file; writing through it creates the target.
    auto fresh = load_config(dangling);
    Settings fresh_saved = fresh.settings;
    write_config(live, fresh.config, fresh_saved);
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(load_config(later).settings, live);
    // Once later.toml is removed, config.toml must be the only entry, so any temporary file from a
    // replacement would make the count 2.
    fs::remove(later);

    // No temporary file is left behind.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(dir.path() / "dotfiles"), fs::directory_iterator()),
        1);
}

}  // namespace
}  // namespace app
