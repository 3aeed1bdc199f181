#include "settings/toml_document.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "settings/toml.hpp"
#include "settings/toml_prescan.hpp"
#include "shell/utf8.hpp"

namespace app {
namespace {

// Byte offsets of the text's lines, and the conversion from the reader's positions (line and
// column in characters, both from 1) to byte offsets.
class LineIndex {
  public:
    explicit LineIndex(std::string_view text) : text_(text) {
        // The reader counts columns after a byte order mark.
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

    std::size_t offset(const toml::source_position& position) const {
        std::size_t pos = line_start(position.line);
        for (std::uint32_t column = 1;
             column < position.column && pos < text_.size() && text_[pos] != '\n'; ++column) {
            const std::size_t length = utf8_sequence_length(text_, pos);
            pos += length == 0 ? 1 : length;
        }
        return pos;
    }

    // The end of the line holding `pos`, before its line break ("\n" or "\r\n").
    std::size_t line_end(std::size_t pos) const {
        const std::size_t newline = text_.find('\n', pos);
        if (newline == std::string_view::npos) {
            return text_.size();
        }
        return newline > pos && text_[newline - 1] == '\r' ? newline - 1 : newline;
    }

    // The start of the next line after the one holding `pos`.
    std::size_t next_line(std::size_t pos) const {
        const std::size_t newline = text_.find('\n', pos);
        return newline == std::string_view::npos ? text_.size() : newline + 1;
    }

    std::string_view line_text(std::uint32_t line) const {
        const std::size_t start = line_start(line);
        return text_.substr(start, line_end(start) - start);
    }

  private:
    std::string_view text_;
    std::vector<std::size_t> starts_;
};

std::size_t skip_blanks(std::string_view text, std::size_t pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) {
        ++pos;
    }
    return pos;
}

// How a key of a table is written in the text.
enum class KeyForm {
    Assignment,  // key = value
    Header,      // [key] or [[key]], or a part of such a header
    Dotted,      // key.sub = value
};

struct KeyPlace {
    KeyForm form;
    std::size_t equals = 0;  // offset of "=" for an assignment
};

KeyPlace place_of(const toml::key& key, std::string_view text, const LineIndex& lines) {
    const std::size_t line_start = lines.line_start(key.source().begin.line);
    const std::size_t first = skip_blanks(text, line_start);
    if (first < text.size() && text[first] == '[') {
        return {KeyForm::Header};
    }
    const std::size_t after = skip_blanks(text, lines.offset(key.source().end));
    if (after < text.size() && text[after] == '=') {
        return {KeyForm::Assignment, after};
    }
    return {KeyForm::Dotted};
}

// Collects where the assignments of the root section end (the line after each), and where the
// first table header starts, following dotted keys down into their tables.
void scan_root_section(const toml::table& table, std::string_view text, const LineIndex& lines,
                       std::optional<std::size_t>& last_assignment_end,
                       std::optional<std::size_t>& first_header_start) {
    for (const auto& [key, node] : table) {
        const KeyPlace place = place_of(key, text, lines);
        switch (place.form) {
            case KeyForm::Assignment: {
                const std::size_t end = lines.next_line(lines.offset(node.source().end));
                last_assignment_end = std::max(last_assignment_end.value_or(0), end);
                break;
            }
            case KeyForm::Header: {
                const std::size_t start = lines.line_start(key.source().begin.line);
                first_header_start = std::min(first_header_start.value_or(start), start);
                break;
            }
            case KeyForm::Dotted:
                if (const toml::table* sub = node.as_table()) {
                    scan_root_section(*sub, text, lines, last_assignment_end, first_header_start);
                }
                break;
        }
    }
}

struct Splice {
    std::size_t start;
    std::size_t end;
    std::string replacement;
};

// Line and column (in characters, both from 1) of a byte offset, as the reader counts them.
toml::source_position position_of(std::string_view text, std::size_t offset) {
    const LineIndex lines(text);
    std::uint32_t line = 1;
    std::size_t start = lines.line_start(1);
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            start = i + 1;
        }
    }
    std::uint32_t column = 1;
    for (std::size_t pos = start; pos < offset && pos < text.size(); ++column) {
        const std::size_t length = utf8_sequence_length(text, pos);
        pos += length == 0 ? 1 : length;
    }
    return {line, column};
}

// Longest stretch of a line quoted in an error, in characters; a longer line is cut around the
// fault, so that a document of one huge line does not give an error text of the same size.
constexpr std::uint32_t QUOTED_LINE_CHARACTERS = 120;

std::string error_text(std::uint32_t line, std::uint32_t column, std::string_view reason,
                       std::string_view text) {
    line = std::max<std::uint32_t>(line, 1);
    column = std::max<std::uint32_t>(column, 1);
    const LineIndex lines(text);
    const std::string_view whole = lines.line_text(line);
    // The quoted stretch, in characters of the line: [first, first + QUOTED_LINE_CHARACTERS).
    const std::uint32_t first =
        column > QUOTED_LINE_CHARACTERS / 2 ? column - 1 - QUOTED_LINE_CHARACTERS / 2 : 0;
    std::size_t begin = 0;
    std::uint32_t index = 0;
    for (; index < first && begin < whole.size(); ++index) {
        const std::size_t length = utf8_sequence_length(whole, begin);
        begin += length == 0 ? 1 : length;
    }
    std::size_t end = begin;
    for (std::uint32_t taken = 0; taken < QUOTED_LINE_CHARACTERS && end < whole.size(); ++taken) {
        const std::size_t length = utf8_sequence_length(whole, end);
        end += length == 0 ? 1 : length;
    }
    const bool cut_front = begin > 0;
    std::string quoted = (cut_front ? "…" : "") + std::string(whole.substr(begin, end - begin)) +
                         (end < whole.size() ? "…" : "");
    const std::size_t caret = column - 1 - index + (cut_front ? 1 : 0);
    const std::string number = std::to_string(line);
    const std::string gutter(number.size(), ' ');
    return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}^\n{}\n",
                       line, column, gutter, number, quoted, gutter, std::string(caret, ' '),
                       reason);
}

std::string parse_error_text(const toml::parse_error& error, std::string_view text) {
    return error_text(error.source().begin.line, error.source().begin.column, error.description(),
                      text);
}

}  // namespace

bool is_valid_utf8(std::string_view text) { return shell::utf8::is_valid(text); }

std::expected<TomlDocument, std::string> TomlDocument::parse(std::string text) {
    if (const auto fault = prescan_toml(text)) {
        const toml::source_position at = position_of(text, fault->offset);
        return std::unexpected(error_text(at.line, at.column, fault->reason, text));
    }
    try {
        [[maybe_unused]] const toml::table table = toml::parse(text);
    } catch (const toml::parse_error& error) {
        return std::unexpected(parse_error_text(error, text));
    }
    return TomlDocument(std::move(text));
}

std::vector<std::string_view> TomlDocument::set_root_keys(std::span<const RootKeyEdit> edits) {
    std::vector<std::string_view> left_alone;
    toml::table root;
    try {
        root = toml::parse(text_);
    } catch (const toml::parse_error&) {
        return left_alone;  // cannot happen: only valid documents are held
    }
    const std::string_view text = text_;
    const LineIndex lines(text);

    std::vector<Splice> splices;
    std::string added;
    for (const RootKeyEdit& edit : edits) {
        const auto found = root.find(edit.key);
        if (found == root.end()) {
            if (edit.value) {
                added += fmt::format("{} = {}\n", edit.key, *edit.value);
            }
            continue;
        }
        const KeyPlace place = place_of(found->first, text, lines);
        if (place.form != KeyForm::Assignment) {
            left_alone.push_back(edit.key);
            continue;
        }
        const std::size_t value_end = lines.offset(found->second.source().end);
        if (edit.value) {
            splices.push_back({place.equals + 1, lines.line_end(value_end), " " + *edit.value});
        } else {
            splices.push_back({lines.line_start(found->first.source().begin.line),
                               lines.next_line(value_end),
                               {}});
        }
    }
    if (!added.empty()) {
        std::optional<std::size_t> last_assignment_end;
        std::optional<std::size_t> first_header_start;
        scan_root_section(root, text, lines, last_assignment_end, first_header_start);
        const std::size_t at =
            last_assignment_end.value_or(first_header_start.value_or(text.size()));
        // The new lines follow what will stand before them: a key removed from the last line
        // takes its line with it, and what it leaves needs no line break of its own.
        std::size_t before = at;
        for (const Splice& splice : splices) {
            if (splice.end == before && splice.start < before && splice.replacement.empty()) {
                before = splice.start;
            }
        }
        if (before > 0 && text[before - 1] != '\n') {
            added = "\n" + added;
        }
        splices.push_back({at, at, std::move(added)});
    }

    // From the back, so that earlier offsets stay valid; an insertion at the end of a replaced
    // range goes in first and is not touched by it.
    std::ranges::sort(splices, [](const Splice& a, const Splice& b) { return a.start > b.start; });
    std::string edited = text_;
    for (const Splice& splice : splices) {
        edited.replace(splice.start, splice.end - splice.start, splice.replacement);
    }
    try {
        [[maybe_unused]] const toml::table check = toml::parse(edited);
    } catch (const toml::parse_error&) {
        return left_alone;  // never keep a document that could not be read back
    }
    text_ = std::move(edited);
    return left_alone;
}

std::string toml_string(std::string_view text) {
    std::string out = "\"";
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = utf8_sequence_length(text, pos);
        if (length == 0) {
            out += "\uFFFD";
            ++pos;
            continue;
        }
        if (length > 1) {
            out.append(text.substr(pos, length));
            pos += length;
            continue;
        }
        const char c = text[pos++];
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{:04X}",
                                       static_cast<unsigned>(static_cast<unsigned char>(c)));
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

namespace {

template <typename Float>
std::string shortest_toml_float(Float value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    // fmt writes the shortest digits that read back as the same value of the argument's type.
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";  // a bare "1" would read back as an integer
    }
    return text;
}

}  // namespace

std::string toml_float(double value) { return shortest_toml_float(value); }

std::string toml_float(float value) { return shortest_toml_float(value); }

}  // namespace app
