// Random and mutated documents through loading and writing back: nothing may crash, a written
// file must always load again, and it must read back as the options written.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "settings/settings.hpp"
#include "settings/tests/test_files.hpp"
#include "settings/toml.hpp"

namespace app {
namespace {

// The settings keys the generator writes and table_keys checks; random_settings varies the options
// behind these twelve.
constexpr const char* KEYS[] = {
    "language",         "ui_scale",   "device",       "ioc",
    "lines_per_minute", "auto_start", "auto_stop",    "infer_lines_per_minute",
    "slant_tracking",   "inverted",   "narrow_shift", "auto_save"};
// Keys outside the settings, one quoted and one dotted, that the write-back must leave as they
// are.
constexpr const char* OTHER_KEYS[] = {"other", "\"quoted key\"", "a.b", "x"};
// Values of every type for any key, so read_settings meets wrong types, out-of-range numbers, NaN
// and infinities, escaped and multi-line strings, arrays, inline tables and dates.
constexpr const char* VALUES[] = {"\"ja\"",
                                  "\"JA\"",
                                  "\"en\"",
                                  "\"\"",
                                  "\"Card \\\"2\\\"\"",
                                  "'literal'",
                                  "\"\"\"multi\nline\"\"\"",
                                  "1",
                                  "288",
                                  "576",
                                  "90",
                                  "121",
                                  "-7",
                                  "0x1F",
                                  "1.1",
                                  "1e3",
                                  "inf",
                                  "nan",
                                  "-inf",
                                  "true",
                                  "false",
                                  "[1, 2]",
                                  "[\n  1,\n  2,\n]",
                                  "{ a = 1 }",
                                  "1979-05-27",
                                  "\"日本語\""};
// Headers after which the following keys belong to a table instead of the root; "[ioc]" makes a
// settings key itself a table.
constexpr const char* EXTRAS[] = {"# comment\n", "\n",      "   \n",   "[table]\n",
                                  "[[array]]\n", "[ioc]\n", "[a.b]\n", "\r\n"};
// Characters with meaning in TOML, plus digits and letters; mutate inserts one at a time.
constexpr std::string_view NOISE = " =\n#[]\"'.{},\\0123456789abcdefinrstu\t\r-+_";
// Device labels that need escaping or care in a TOML string: quotes, a backslash, a tab, a line
// break, non-ASCII text, and the empty label.
const char* const LABELS[] = {"",           "Built-in Audio", "USB \"Pro\" \\ 2",
                              "内蔵マイク", "tab\there",      "line\nbreak"};

template <std::size_t N>
const char* pick(std::mt19937& random, const char* const (&items)[N]) {
    return items[std::uniform_int_distribution<std::size_t>(0, N - 1)(random)];
}

std::string random_document(std::mt19937& random) {
    std::string text;
    // Up to 14 lines; a sixth are extras, a sixth other keys, the rest settings keys.
    const int lines = std::uniform_int_distribution<int>(0, 14)(random);
    for (int i = 0; i < lines; ++i) {
        switch (std::uniform_int_distribution<int>(0, 5)(random)) {
            case 0:
                text += pick(random, EXTRAS);
                break;
            case 1:
                text += std::string(pick(random, OTHER_KEYS)) + " = " + pick(random, VALUES) + "\n";
                break;
            default:
                text += std::string(pick(random, KEYS)) + (i % 2 ? "=" : "   =  ") +
                        pick(random, VALUES) + (i % 3 ? " # behind\n" : "\n");
        }
    }
    return text;
}

std::string mutate(std::mt19937& random, std::string text) {
    const int edits = std::uniform_int_distribution<int>(1, 4)(random);
    for (int i = 0; i < edits; ++i) {
        // The position may equal the size, so insertions land at the end as well; an erase there
        // removes nothing.
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, text.size())(random);
        switch (std::uniform_int_distribution<int>(0, 2)(random)) {
            case 0:
                text.insert(
                    at, 1,
                    NOISE[std::uniform_int_distribution<std::size_t>(0, NOISE.size() - 1)(random)]);
                break;
            case 1:
                // std::string::erase stops at the end, so a count past it is harmless.
                text.erase(at, std::uniform_int_distribution<std::size_t>(0, 3)(random));
                break;
            default:
                // Splicing a whole key name into the text can create or damage a settings key.
                text.insert(at, pick(random, KEYS));
        }
    }
    return text;
}

// View, rotation and window geometry stay at their defaults; ui_scale stays within 0.5 to 3.0, so
// the clamp on reading keeps it unchanged.
Settings random_settings(std::mt19937& random) {
    const auto coin = [&] { return std::uniform_int_distribution<int>(0, 1)(random) == 1; };
    Settings s;
    s.language = coin() ? shell::Language::Ja : shell::Language::En;
    s.ui_scale = std::uniform_real_distribution<float>(0.5F, 3.0F)(random);
    if (coin()) {
        s.device = pick(random, LABELS);
    }
    s.reception.ioc = coin() ? wefax::Ioc::Ioc288 : wefax::Ioc::Ioc576;
    s.reception.line_rate =
        wefax::ALL_LINE_RATES[std::uniform_int_distribution<std::size_t>(0, 5)(random)];
    s.reception.auto_start = coin();
    s.reception.auto_stop = coin();
    s.reception.infer_lines_per_minute = coin();
    s.reception.slant_tracking = coin();
    s.reception.inverted = coin();
    s.reception.narrow_shift = coin();
    s.auto_save = coin();
    return s;
}

// Keys that the document defines as tables of their own are left alone by the write-back.
std::vector<std::string> table_keys(const std::string& text) {
    std::vector<std::string> keys;
    try {
        const toml::table root = toml::parse(text);
        for (const char* key : KEYS) {
            const toml::node* node = root.get(key);
            // An inline table such as `ioc = { a = 1 }` is a value the write-back replaces, so
            // only standard tables and arrays of tables count.
            const bool table = node && node->is_table() && !node->as_table()->is_inline();
            if (table || (node && node->is_array_of_tables())) {
                keys.emplace_back(key);
            }
        }
    } catch (const toml::parse_error&) {
    }
    return keys;
}

// The expected read-back: `written`, except for keys the write-back had to leave alone.
Settings expected_after(Settings written, const Settings& reloaded,
                        const std::vector<std::string>& skipped) {
    const auto skip = [&](std::string_view key) {
        return std::find(skipped.begin(), skipped.end(), key) != skipped.end();
    };
    // A skipped key reads back as whatever the file's table yields, so the reloaded value is taken
    // as the expected one.
    if (skip("ioc")) written.reception.ioc = reloaded.reception.ioc;
    if (skip("device")) written.device = reloaded.device;
    if (skip("language")) written.language = reloaded.language;
    if (skip("ui_scale")) written.ui_scale = reloaded.ui_scale;
    if (skip("lines_per_minute")) written.reception.line_rate = reloaded.reception.line_rate;
    if (skip("auto_start")) written.reception.auto_start = reloaded.reception.auto_start;
    if (skip("auto_stop")) written.reception.auto_stop = reloaded.reception.auto_stop;
    if (skip("infer_lines_per_minute"))
        written.reception.infer_lines_per_minute = reloaded.reception.infer_lines_per_minute;
    if (skip("slant_tracking"))
        written.reception.slant_tracking = reloaded.reception.slant_tracking;
    if (skip("inverted")) written.reception.inverted = reloaded.reception.inverted;
    if (skip("narrow_shift")) written.reception.narrow_shift = reloaded.reception.narrow_shift;
    if (skip("auto_save")) written.auto_save = reloaded.auto_save;
    return written;
}

TEST(SettingsFuzz, RandomAndMutatedDocumentsLoadWriteAndReadBack) {
    const testing::TempDir dir("settings_fuzz");
    const std::filesystem::path path = dir.path() / "config.toml";
    const testing::CapturedStderr err(dir.path() / "stderr");  // keeps the read failures quiet
    // A fixed seed makes a failing round reproducible.
    std::mt19937 random(20260316);
    int written_documents = 0;
    for (int round = 0; round < 600; ++round) {
        std::string text = random_document(random);
        // Odd rounds are mutated and every seventh gets a byte order mark, so both kinds of
        // document are tried with and without one.
        if (round % 2 == 1) {
            text = mutate(random, std::move(text));
        }
        if (round % 7 == 0) {
            text.insert(0, "\xEF\xBB\xBF");  // a byte order mark shifts the first line
        }
        testing::write_file(path, text);
        auto loaded = load_config(path);
        Settings saved = loaded.settings;
        if (loaded.config.load_failed) {
            write_config(random_settings(random), loaded.config, saved);
            // After a failed load, write_config must leave the file byte for byte as it was.
            ASSERT_EQ(testing::read_file(path), text);
            continue;
        }
        // Taken from the original text, since the write-back leaves those tables in place.
        const std::vector<std::string> skipped = table_keys(text);
        // The second pass edits a document already edited once, checking that the write-back keeps
        // its own output valid.
        for (int pass = 0; pass < 2; ++pass) {
            const Settings live = random_settings(random);
            write_config(live, loaded.config, saved);
            const std::string on_disk = testing::read_file(path);
            // The file on disk must match the edited document exactly, so replace_file wrote all
            // of it.
            ASSERT_EQ(on_disk, loaded.config.document.text());
            const auto reloaded = load_config(path);
            ASSERT_FALSE(reloaded.config.load_failed) << text << "\n---\n" << on_disk;
            EXPECT_EQ(reloaded.settings, expected_after(live, reloaded.settings, skipped))
                << text << "\n---\n"
                << on_disk;
        }
        // Counts only documents that loaded and went through the round trip.
        ++written_documents;
    }
    // The generator must keep producing documents that load, or the round trip goes unchecked.
    EXPECT_GT(written_documents, 150);
}

}  // namespace
}  // namespace app
