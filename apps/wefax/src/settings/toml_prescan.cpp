#include "settings/toml_prescan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "settings/toml_document.hpp"
#include "shell/utf8.hpp"

namespace app {

std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
    const shell::utf8::Sequence sequence = shell::utf8::next(text.substr(pos));
    return sequence.code ? sequence.length : 0;
}

namespace {

class Prescan {
  public:
    explicit Prescan(std::string_view text) : text_(text) {}

    using Fault = TomlPrescanFault;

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

}  // namespace

std::optional<TomlPrescanFault> prescan_toml(std::string_view text) { return Prescan(text).run(); }

}  // namespace app
