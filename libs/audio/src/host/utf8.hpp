#pragma once
// Backends hand out C strings of unknown encoding; labels must be valid UTF-8.

#include <string>
#include <string_view>

namespace audio::detail {

// `text` with every byte that does not start a well-formed UTF-8 sequence replaced by U+FFFD.
inline std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    for (std::size_t pos = 0; pos < text.size();) {
        const unsigned char lead = byte(pos);
        std::size_t count = 0;
        unsigned min_second = 0x80;
        unsigned max_second = 0xBF;
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++pos;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            count = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            count = 2;
            if (lead == 0xE0) min_second = 0xA0;  // overlong
            if (lead == 0xED) max_second = 0x9F;  // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            count = 3;
            if (lead == 0xF0) min_second = 0x90;
            if (lead == 0xF4) max_second = 0x8F;
        }
        // The continuation bytes must all be present.
        bool valid = count > 0 && pos + count < text.size();
        if (valid) {
            for (std::size_t i = 1; i <= count && valid; ++i) {
                const unsigned b = byte(pos + i);
                const unsigned lo = i == 1 ? min_second : 0x80;
                const unsigned hi = i == 1 ? max_second : 0xBF;
                valid = b >= lo && b <= hi;
            }
        }
        if (valid) {
            out.append(text.substr(pos, count + 1));
            pos += count + 1;
        } else {
            out += "\xEF\xBF\xBD";
            ++pos;
        }
    }
    return out;
}

}  // namespace audio::detail
