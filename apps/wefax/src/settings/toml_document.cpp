#include "settings/toml_document.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "settings/toml.hpp"
#include "shell/utf8.hpp"

namespace app {
namespace {

// Length of the UTF-8 sequence at `pos`, or 0 when the bytes there are not well-formed UTF-8.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
    const shell::utf8::Sequence sequence = shell::utf8::next(text.substr(pos));
    return sequence.code ? sequence.length : 0;
}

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

// A pass over the text before the TOML reader and the key scan above see it, refusing the kinds of
// document those cannot be given:
// - Nesting. Both recurse once per level of keys and tables, so a document nested a hundred
//   thousand levels deep (one long dotted key is enough) would overflow the stack. A key's parts
//   count one level each, on top of the table its header names or the inline table it sits in,
//   and every array adds one.
// - Characters other than ASCII outside strings and comments, which no valid document has and
//   which the reader's test for blanks is not made for.
// - A table header that does not start with a key ("[#]", "[=]", "[[ [a]]"): the reader takes
//   the key's first character as given there, which it asserts and, built with clang, assumes.
//   The text is the one the reader gives for a key that starts badly elsewhere.
// It follows the reader's grammar only as far as needed to tell keys, strings and brackets
// apart.
class Prescan {
  public:
    explicit Prescan(std::string_view text) : text_(text) {}

    struct Fault {
        std::size_t offset;
        std::string reason;
    };

    // The first character out of place, or else the first thing nested deeper than
    // MAX_TOML_NESTING or header without a key, if any.
    std::optional<Fault> run() {
        if (auto stray = stray_character()) {
            return stray;
        }
        pos_ = 0;
        std::size_t table_depth = 0;
        while (true) {
            skip_space(true);
            if (pos_ >= text_.size() || failed_) {
                break;
            }
            if (peek() == '[') {
                ++pos_;
                if (peek() == '[') {
                    ++pos_;
                }
                skip_blanks_here();
                if (pos_ < text_.size() && peek() != ']' && !starts_key(peek())) {
                    fail_at(pos_, fmt::format("Error while parsing key: expected bare key starting "
                                              "character or string delimiter, saw '{}'",
                                              shown_character()));
                    break;
                }
                const std::size_t parts = key(0);
                if (failed_) {
                    break;
                }
                table_depth = parts;
                skip_line();
                continue;
            }
            const std::size_t parts = key(table_depth);
            if (failed_) {
                break;
            }
            skip_blanks_here();
            if (parts > 0 && peek() == '=') {
                ++pos_;
                value(table_depth + parts);
                if (failed_) {
                    break;
                }
            }
            // What this scan does not follow is the reader's to judge; the scan goes on after it.
            stuck_ = false;
            skip_line();
        }
        return failed_ ? std::optional(std::move(fault_)) : std::nullopt;
    }

  private:
    // Outside strings and comments a document is ASCII: its keys, values and blanks are. The
    // reader's test for other blanks fails on many characters (U+00A1 to U+0499 among them) in
    // a way its optimised build does not survive, and it tests characters beyond a fault while
    // it reports it, so those are refused before it looks. A quote opens a string only where a
    // key or a value starts; inside a broken value ("1.5x'é") it is no string to the reader.
    std::optional<Fault> stray_character() {
        pos_ = text_.starts_with("\xEF\xBB\xBF") ? 3 : 0;
        bool token_start = true;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '#') {
                skip_space(false);
            } else if ((c == '"' || c == '\'') && token_start) {
                string();
                if (failed_) {
                    return std::move(fault_);
                }
                token_start = false;
            } else if (static_cast<unsigned char>(c) >= 0x80) {
                return Fault{pos_,
                             fmt::format("unexpected character {} outside a string or comment",
                                         code_point_name())};
            } else {
                if (c != ' ' && c != '\t' && c != '\r') {
                    token_start =
                        c == '\n' || c == '=' || c == '[' || c == '{' || c == ',' || c == '.';
                }
                ++pos_;
            }
        }
        return std::nullopt;
    }

    // The code point of the UTF-8 sequence at `at`, if there is a well-formed one.
    std::optional<std::uint32_t> code_point_at(std::size_t at) const {
        const std::size_t length = utf8_sequence_length(text_, at);
        if (length == 0) {
            return std::nullopt;
        }
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[at + i]); };
        std::uint32_t code = byte(0) & (length == 1   ? 0x7F
                                        : length == 2 ? 0x1F
                                        : length == 3 ? 0x0F
                                                      : 0x07);
        for (std::size_t i = 1; i < length; ++i) {
            code = (code << 6) | (byte(i) & 0x3F);
        }
        return code;
    }

    // "U+00E9" for the character at the scan's position.
    std::string code_point_name() const {
        if (const auto code = code_point_at(pos_)) {
            return fmt::format("U+{:04X}", *code);
        }
        return fmt::format("byte 0x{:02X}", static_cast<unsigned char>(text_[pos_]));
    }

    // Whether the reader's test for blanks other than ASCII ones breaks on `code`: it covers
    // U+00A0 to U+FEFF in 64 blocks of 1018 and has no answer for most characters of blocks 0,
    // 11 and 63.
    static bool breaks_blank_test(std::uint32_t code) {
        if (code <= 0xA0 || code >= 0xFEFF || code == 0x3000) {
            return false;
        }
        const std::uint32_t block = (code - 0xA0) / 0x3FA;
        return block == 0 || block == 11 || block == 63;
    }

    // The characters other than ASCII ones that the reader takes for blanks or line breaks.
    static bool reader_blank(std::uint32_t code) {
        return code == 0xA0 || code == 0x1680 || code == 0x180E ||
               (code >= 0x2000 && code <= 0x200B) || code == 0x202F ||
               (code >= 0x205F && code <= 0x2060) || code == 0x3000 || code == 0xFEFF ||
               code == 0x85 || code == 0x2028 || code == 0x2029;
    }

    // In a multi-line basic string the reader asks whether the character after a backslash is a
    // blank, and after a line-ending backslash it goes on asking until one is not.
    void check_after_backslash() {
        std::size_t at = pos_ + 1;
        while (at < text_.size()) {
            const char c = text_[at];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++at;
                continue;
            }
            if (static_cast<unsigned char>(c) < 0x80) {
                return;
            }
            const auto code = code_point_at(at);
            if (!code) {
                return;
            }
            if (breaks_blank_test(*code)) {
                fail_at(at, fmt::format("U+{:04X} right after a backslash in a multi-line string "
                                        "is not read",
                                        *code));
                return;
            }
            if (!reader_blank(*code)) {
                return;
            }
            at += utf8_sequence_length(text_, at);
        }
    }

    char peek(std::size_t ahead = 0) const {
        return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
    }

    void fail_at(std::size_t at, std::string reason) {
        failed_ = true;
        fault_ = {at, std::move(reason)};
    }

    void fail_too_deep(std::size_t at) {
        fail_at(at, fmt::format("nested more than {} levels deep (keys, tables and values)",
                                MAX_TOML_NESTING));
    }

    static bool starts_key(char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '"' || c == '\'';
    }

    // The character at the scan's position as the reader quotes it.
    std::string shown_character() const {
        const char c = peek();
        switch (c) {
            case '\n':
                return "\\n";
            case '\r':
                return "\\r";
            case '\t':
                return "\\t";
            default:
                break;
        }
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return fmt::format("\\u{:04X}", static_cast<unsigned>(byte));
        }
        const std::size_t length = utf8_sequence_length(text_, pos_);
        return std::string(text_.substr(pos_, length == 0 ? 1 : length));
    }

    void skip_blanks_here() {
        while (peek() == ' ' || peek() == '\t') {
            ++pos_;
        }
    }

    // Blanks and comments, and line breaks too when `lines`.
    void skip_space(bool lines) {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == ' ' || c == '\t' || (lines && (c == '\n' || c == '\r'))) {
                ++pos_;
            } else if (c == '#') {
                while (pos_ < text_.size() && text_[pos_] != '\n') {
                    ++pos_;
                }
            } else {
                break;
            }
        }
    }

    // The rest of the line, stepping over strings so that a quoted "#" or "[" is not taken.
    void skip_line() {
        while (pos_ < text_.size() && text_[pos_] != '\n') {
            if (text_[pos_] == '"' || text_[pos_] == '\'') {
                string();
            } else if (text_[pos_] == '#') {
                skip_space(false);
            } else {
                ++pos_;
            }
        }
    }

    // A quoted string of any of the four kinds, from its opening quote.
    void string() {
        const char quote = text_[pos_];
        const bool multi = peek(1) == quote && peek(2) == quote;
        const bool escapes = quote == '"';
        pos_ += multi ? 3 : 1;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (escapes && c == '\\') {
                if (multi && !failed_) {
                    check_after_backslash();
                }
                pos_ += 2;
                continue;
            }
            if (!multi && c == '\n') {
                return;  // unterminated: the reader reports it
            }
            if (c == quote) {
                if (!multi) {
                    ++pos_;
                    return;
                }
                if (peek(1) == quote && peek(2) == quote) {
                    pos_ += 3;
                    // Up to two more quotes belong to the string's content.
                    for (int extra = 0; extra < 2 && peek() == quote; ++extra) {
                        ++pos_;
                    }
                    return;
                }
            }
            ++pos_;
        }
        pos_ = std::min(pos_, text_.size());
    }

    static bool ends_bare(char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '=' || c == '.' ||
               c == '#' || c == '[' || c == ']' || c == '{' || c == '}' || c == ',' || c == '"' ||
               c == '\'' || c == '\0';
    }

    // A key of parts joined by dots, on a table `base` levels deep; returns its parts.
    std::size_t key(std::size_t base) {
        std::size_t parts = 0;
        while (true) {
            skip_blanks_here();
            const std::size_t start = pos_;
            if (peek() == '"' || peek() == '\'') {
                string();
            } else {
                while (!ends_bare(peek())) {
                    ++pos_;
                }
            }
            if (pos_ == start) {
                return parts;
            }
            ++parts;
            if (base + parts > MAX_TOML_NESTING) {
                fail_too_deep(start);
                return parts;
            }
            skip_blanks_here();
            if (peek() != '.') {
                return parts;
            }
            ++pos_;
        }
    }

    // A value `depth` levels deep, from after its "=".
    void value(std::size_t depth) {
        skip_blanks_here();
        const char c = peek();
        if (c == '"' || c == '\'') {
            string();
        } else if (c == '[') {
            if (depth + 1 > MAX_TOML_NESTING) {
                fail_too_deep(pos_);
                return;
            }
            ++pos_;
            container(']', depth + 1);
        } else if (c == '{') {
            ++pos_;
            container('}', depth);  // its keys count their levels, as under a table header
        } else {
            while (!ends_bare(peek()) || peek() == '.') {
                ++pos_;
            }
        }
    }

    // The elements of an array, `depth` levels deep, or the key/value pairs of an inline table
    // that is itself `depth` levels deep, up to `close`.
    void container(char close, std::size_t depth) {
        while (!failed_ && !stuck_) {
            skip_space(true);
            if (pos_ >= text_.size()) {
                stuck_ = true;
                return;
            }
            if (peek() == close) {
                ++pos_;
                return;
            }
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            const std::size_t before = pos_;
            if (close == '}') {
                const std::size_t parts = key(depth);
                skip_space(true);
                if (failed_ || parts == 0 || peek() != '=') {
                    stuck_ = stuck_ || !failed_;
                    return;
                }
                ++pos_;
                value(depth + parts);
            } else {
                value(depth);
            }
            if (pos_ == before) {
                stuck_ = true;
            }
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    bool failed_ = false;
    bool stuck_ = false;
    Fault fault_{};
};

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
    if (const auto fault = Prescan(text).run()) {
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
