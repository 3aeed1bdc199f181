#pragma once
// The pass over a settings file's text that comes before the TOML reader.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace app {

struct TomlPrescanFault {
    std::size_t offset;  // bytes from the start of the text
    std::string reason;  // as the reader words its own errors
};

// A pass over the text before the TOML reader and the key scan in toml_document.cpp see it,
// refusing the kinds of document those cannot be given:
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
std::optional<TomlPrescanFault> prescan_toml(std::string_view text);

// Length of the UTF-8 sequence at `pos`, or 0 when the bytes there are not well-formed UTF-8.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos);

}  // namespace app
