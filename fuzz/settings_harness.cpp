#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness.hpp"
#include "scratch.hpp"
#include "settings/settings.hpp"
#include "settings/toml.hpp"
#include "settings/toml_document.hpp"

namespace fuzz {
namespace {

constexpr std::size_t OPTIONS = 14;

// Settings with option `which` (0-13, in key order) changed, so that a write-back is due.
app::Settings with_one_change(app::Settings s, std::size_t which) {
    switch (which) {
        case 0:
            s.language =
                s.language == shell::Language::Ja ? shell::Language::En : shell::Language::Ja;
            break;
        case 1:
            s.ui_scale = s.ui_scale == 1.1F ? 2.5F : 1.1F;
            break;
        case 2:
            // Both a new label and the removal of the key.
            if (s.device && *s.device == "Card \"2\"") {
                s.device.reset();
            } else {
                s.device = "Card \"2\"";
            }
            break;
        case 3:
            s.reception.ioc =
                s.reception.ioc == wefax::Ioc::Ioc288 ? wefax::Ioc::Ioc576 : wefax::Ioc::Ioc288;
            break;
        case 4:
            s.reception.line_rate = s.reception.line_rate == wefax::LineRate::Lpm90
                                        ? wefax::LineRate::Lpm240
                                        : wefax::LineRate::Lpm90;
            break;
        case 5:
            s.reception.auto_start = !s.reception.auto_start;
            break;
        case 6:
            s.reception.auto_stop = !s.reception.auto_stop;
            break;
        case 7:
            s.reception.infer_lines_per_minute = !s.reception.infer_lines_per_minute;
            break;
        case 8:
            s.reception.slant_tracking = !s.reception.slant_tracking;
            break;
        case 9:
            s.reception.inverted = !s.reception.inverted;
            break;
        case 10:
            s.reception.narrow_shift = !s.reception.narrow_shift;
            break;
        case 11:
            s.auto_save = !s.auto_save;
            break;
        case 12:
            s.view = s.view == app::MainView::Chart ? app::MainView::Folder : app::MainView::Chart;
            break;
        default:
            s.chart_rotation = s.chart_rotation.turned(1);
            break;
    }
    return s;
}

// The option keys with the values written for `s`; no value for a device not in use.
struct KeyValue {
    std::string_view key;
    std::optional<std::string> value;
};
std::vector<KeyValue> written_values(const app::Settings& s) {
    const auto flag = [](bool on) { return std::optional<std::string>(on ? "true" : "false"); };
    std::vector<KeyValue> values = {
        {"language", app::toml_string(s.language == shell::Language::Ja ? "ja" : "en")},
        {"ui_scale", app::toml_float(s.ui_scale)},
        {"device", s.device ? std::optional(app::toml_string(*s.device)) : std::nullopt},
        {"ioc", std::to_string(wefax::ioc_value(s.reception.ioc))},
        {"lines_per_minute", std::to_string(wefax::lines_per_minute(s.reception.line_rate))},
        {"auto_start", flag(s.reception.auto_start)},
        {"auto_stop", flag(s.reception.auto_stop)},
        {"infer_lines_per_minute", flag(s.reception.infer_lines_per_minute)},
        {"slant_tracking", flag(s.reception.slant_tracking)},
        {"inverted", flag(s.reception.inverted)},
        {"narrow_shift", flag(s.reception.narrow_shift)},
        {"auto_save", flag(s.auto_save)},
        {"view", app::toml_string(std::string(app::main_view_key(s.view)))},
        {"chart_rotation", std::to_string(s.chart_rotation.degrees())},
    };
    // The window's place is written only once it is known.
    if (s.window) {
        values.push_back({"window_x", std::to_string(s.window->x)});
        values.push_back({"window_y", std::to_string(s.window->y)});
        values.push_back({"window_width", std::to_string(s.window->width)});
        values.push_back({"window_height", std::to_string(s.window->height)});
    }
    return values;
}

// Byte offsets of the reader's positions (line and column in characters, from 1; columns of
// the first line after a byte order mark). The settings editor has its own LineIndex for this;
// the harness keeps a copy written afresh on purpose, so that a fault in the editor's cannot
// hide itself by agreeing with the check.
class Offsets {
  public:
    explicit Offsets(std::string_view text) : text_(text) {
        starts_.push_back(text.starts_with("\xEF\xBB\xBF") ? 3 : 0);
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') {
                starts_.push_back(i + 1);
            }
        }
    }
    std::size_t line_start(std::uint32_t line) const {
        const std::size_t index = line == 0 ? 0 : line - 1;
        return index < starts_.size() ? starts_[index] : text_.size();
    }
    std::size_t at(const toml::source_position& position) const {
        std::size_t pos = line_start(position.line);
        for (std::uint32_t column = 1; column < position.column && pos < text_.size(); ++column) {
            const auto lead = static_cast<unsigned char>(text_[pos]);
            pos += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        }
        return std::min(pos, text_.size());
    }
    // The end of the line holding `pos`, before "\n" or "\r\n".
    std::size_t line_end(std::size_t pos) const {
        const std::size_t newline = text_.find('\n', pos);
        if (newline == std::string_view::npos) {
            return text_.size();
        }
        return newline > pos && text_[newline - 1] == '\r' ? newline - 1 : newline;
    }
    std::size_t next_line(std::size_t pos) const {
        const std::size_t newline = text_.find('\n', pos);
        return newline == std::string_view::npos ? text_.size() : newline + 1;
    }

  private:
    std::string_view text_;
    std::vector<std::size_t> starts_;
};

struct Splice {
    std::size_t start;
    std::size_t end;
    std::string replacement;
};

// What the editor promises for `before` written with `live`: each of the twelve keys written as
// "key = value" keeps everything up to its "=" and gets a single blank and the new value up to
// the end of its value's line (or loses its whole lines, for a device no longer in use); keys it
// does not have come as one block of "key = value" lines; every other byte stays. Returns the
// text without that block, and the block.
std::pair<std::string, std::string> promised(const std::string& before, const toml::table& root,
                                             const app::Settings& live) {
    const Offsets offsets(before);
    std::vector<Splice> splices;
    std::string block;
    for (const KeyValue& edit : written_values(live)) {
        const auto found = root.find(edit.key);
        if (found == root.end()) {
            if (edit.value) {
                block += std::string(edit.key) + " = " + *edit.value + "\n";
            }
            continue;
        }
        std::size_t after_key = offsets.at(found->first.source().end);
        while (after_key < before.size() &&
               (before[after_key] == ' ' || before[after_key] == '\t')) {
            ++after_key;
        }
        const std::size_t key_line = offsets.line_start(found->first.source().begin.line);
        std::size_t first = key_line;
        while (first < before.size() && (before[first] == ' ' || before[first] == '\t')) {
            ++first;
        }
        const bool assignment = (first >= before.size() || before[first] != '[') &&
                                after_key < before.size() && before[after_key] == '=';
        if (!assignment) {
            continue;  // a table of that name: left alone
        }
        const std::size_t value_end = offsets.at(found->second.source().end);
        if (edit.value) {
            splices.push_back({after_key + 1, offsets.line_end(value_end), " " + *edit.value});
        } else {
            splices.push_back({key_line, offsets.next_line(value_end), {}});
        }
    }
    std::ranges::sort(splices, [](const Splice& a, const Splice& b) { return a.start > b.start; });
    std::string text = before;
    for (const Splice& splice : splices) {
        text.replace(splice.start, splice.end - splice.start, splice.replacement);
    }
    return {text, block};
}

// Whether `after` is `text` with `block` put in at the start of one of its lines, or after a
// line feed added to a text that did not end in one.
bool holds_block_in_place(const std::string& after, const std::string& text,
                          const std::string& block) {
    if (block.empty()) {
        return after == text;
    }
    for (const std::string& inserted : {block, "\n" + block}) {
        if (after.size() != text.size() + inserted.size()) {
            continue;
        }
        std::size_t prefix = 0;
        while (prefix < text.size() && after[prefix] == text[prefix]) {
            ++prefix;
        }
        std::size_t suffix = 0;
        while (suffix < text.size() &&
               after[after.size() - 1 - suffix] == text[text.size() - 1 - suffix]) {
            ++suffix;
        }
        const std::size_t lowest = text.size() - std::min(suffix, text.size());
        for (std::size_t at = lowest; at <= std::min(prefix, text.size()); ++at) {
            const bool line_start = at == 0 || text[at - 1] == '\n';
            const bool fed = inserted.size() > block.size();
            if (line_start != !fed) {
                continue;
            }
            if (after.compare(at, inserted.size(), inserted) == 0) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

int settings_input(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path file = scratch_folder() / "config.toml";
    const std::string before(reinterpret_cast<const char*>(data), size);
    write_bytes(file, before);

    auto loaded = app::load_config(file);
    app::Settings saved = loaded.settings;
    std::size_t which = 0;
    for (const char c : before) {
        which = which * 31 + static_cast<unsigned char>(c);
    }
    const app::Settings live = with_one_change(loaded.settings, which % OPTIONS);

    if (loaded.config.load_failed) {
        expect(loaded.config.load_error.has_value(), "a failed load without an error text");
        const std::string& error = *loaded.config.load_error;
        if (app::is_valid_utf8(before)) {
            expect(error.starts_with("TOML parse error at line "),
                   "a refused document without the reader's text");
        } else {
            expect(error == "stream did not contain valid UTF-8", "bytes that are not UTF-8");
        }
        expect(loaded.settings == app::Settings{}, "a failed load without the defaults");
        expect(loaded.config.document.text().empty(), "a failed load kept a document");
        app::write_config(live, loaded.config, saved);
        expect(saved == live, "the options were not taken as dealt with");
        expect(read_bytes(file) == before, "a file that could not be read was written");
        return 0;
    }

    toml::table root;
    try {
        root = toml::parse(before);
    } catch (const toml::parse_error&) {
        expect(false, "a document the reader refuses was loaded");
    }
    app::write_config(live, loaded.config, saved);
    const std::string after = read_bytes(file);
    expect(after == loaded.config.document.text(), "the file differs from the document held");

    const auto reloaded = app::load_config(file);
    expect(!reloaded.config.load_failed, "a written file does not load again");
    // Keys the file holds as tables keep what they read as; every other option is as written.
    app::Settings expected = live;
    const auto left = [&](std::string_view key) {
        return std::ranges::find(loaded.config.unwritable_keys, key) !=
               loaded.config.unwritable_keys.end();
    };
    app::Settings got = reloaded.settings;
    if (left("language")) expected.language = got.language;
    if (left("ui_scale")) expected.ui_scale = got.ui_scale;
    if (left("device")) expected.device = got.device;
    if (left("ioc")) expected.reception.ioc = got.reception.ioc;
    if (left("lines_per_minute")) expected.reception.line_rate = got.reception.line_rate;
    if (left("auto_start")) expected.reception.auto_start = got.reception.auto_start;
    if (left("auto_stop")) expected.reception.auto_stop = got.reception.auto_stop;
    if (left("infer_lines_per_minute"))
        expected.reception.infer_lines_per_minute = got.reception.infer_lines_per_minute;
    if (left("slant_tracking")) expected.reception.slant_tracking = got.reception.slant_tracking;
    if (left("inverted")) expected.reception.inverted = got.reception.inverted;
    if (left("narrow_shift")) expected.reception.narrow_shift = got.reception.narrow_shift;
    if (left("auto_save")) expected.auto_save = got.auto_save;
    if (left("view")) expected.view = got.view;
    if (left("chart_rotation")) expected.chart_rotation = got.chart_rotation;
    expect(got == expected, "the written options do not read back");

    const auto [text, block] = promised(before, root, live);
    expect(holds_block_in_place(after, text, block),
           "the write-back changed bytes the editor keeps");
    return 0;
}

}  // namespace fuzz
