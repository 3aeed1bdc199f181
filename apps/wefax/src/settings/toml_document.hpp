// A TOML document held as its text, exactly as read or last edited (comments, blank lines, key
// order), with in-place editing of the root table's keys.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// Deepest nesting of keys, tables and values a settings document may have. Each part of a
// dotted key or table header is a level, as is each array or inline table around a value.
inline constexpr std::size_t MAX_TOML_NESTING = 64;

// One root key to set to a value (given as its TOML text) or, without a value, to remove.
struct RootKeyEdit {
    std::string_view key;  // a bare key
    std::optional<std::string> value;
};

class TomlDocument {
  public:
    TomlDocument() = default;

    // The document, or the reader's error text: "TOML parse error at line L, column C", the
    // offending line with a caret under the fault, and the reason. A document nested deeper than
    // MAX_TOML_NESTING is refused in the same form before the reader sees it.
    static std::expected<TomlDocument, std::string> parse(std::string text);

    const std::string& text() const { return text_; }

    // Applies the edits in order. A key written as "key = value" keeps its place and its spacing up
    // to "="; after it come a single blank and the new value, replacing the old value and any
    // comment behind it. A missing key is added after the root table's last key, ahead of any
    // table. A key that the document defines as a table of its own ([key], [[key]] or key.sub) is
    // left alone, since replacing it would throw away the table's contents; such keys are
    // returned, in the order of the edits.
    std::vector<std::string_view> set_root_keys(std::span<const RootKeyEdit> edits);

  private:
    explicit TomlDocument(std::string text) : text_(std::move(text)) {}
    std::string text_;  // always a valid document
};

// The text of a TOML basic string holding `text`; bytes that are not UTF-8 become U+FFFD so that
// the document stays readable.
std::string toml_string(std::string_view text);

bool is_valid_utf8(std::string_view text);

// The shortest text that reads back as `value` and always as a float ("1.0", not "1"). The
// single-precision form is the shortest that reads back, through the nearest float, as the same
// float: 1.3 for 1.3F, where the widened value would need 1.2999999523162842.
std::string toml_float(double value);
std::string toml_float(float value);

}  // namespace app
