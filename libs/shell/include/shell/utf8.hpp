#pragma once
// Texts from outside the program (device names, paths, environment values, the settings file)
// are bytes of unknown encoding. One scanner reads them as UTF-8; the policies on it decide what
// an ill-formed stretch becomes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace shell::utf8 {

// One step of a scan: a well-formed sequence with its code point, or an ill-formed stretch.
struct Sequence {
    std::size_t length = 1;        // bytes taken, at least 1
    std::optional<char32_t> code;  // none for an ill-formed stretch
};

// The sequence at the start of `text`, which is not empty. Well-formed means the shortest form
// of a code point that is no surrogate and at most U+10FFFF. An ill-formed stretch is the
// longest start of a well-formed sequence that stands there, or one byte when none does.
Sequence next(std::string_view text);

bool is_valid(std::string_view text);

// Every byte of an ill-formed stretch becomes U+FFFD: as many marks as bytes the source had.
std::string replace_each_byte(std::string_view text);

// Each ill-formed stretch becomes one U+FFFD: a cut-off character shows as one mark.
std::string replace_each_stretch(std::string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

inline constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

}  // namespace shell::utf8
