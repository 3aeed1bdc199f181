/*
 * Decodes UTF-8 one sequence at a time. next reports the length and, when the sequence is valid,
 * the code point of the sequence at the front of its text; is_valid and the replacement functions
 * walk a string by those lengths. An invalid sequence is reported with only the bytes read before
 * the first bad one, so a walk resumes at the byte that broke it.
 */
#include "shell/utf8.hpp"

namespace shell::utf8 {

// The text must not be empty, because its first byte is read unchecked.
Sequence next(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {1, lead};
    std::size_t length = 0;
    char32_t code = 0;
    // The second byte's range excludes overlong forms, surrogates and values past U+10FFFF.
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        // E0 followed by 80 to 9F would be an overlong form, and ED followed by A0 to BF would
        // encode a surrogate.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // Continuation bytes, C0, C1 and F5 to FF count as one bad byte.
        return {1, std::nullopt};
    }
    std::size_t taken = 1;
    for (; taken < length && taken < text.size(); ++taken) {
        const unsigned b = byte(taken);
        if (b < (taken == 1 ? low : 0x80) || b > (taken == 1 ? high : 0xBF)) break;
        // Example: E2 82 AC builds 0x2, then 0x82, then 0x20AC.
        code = (code << 6) | (b & 0x3F);
    }
    // Example: E2 41 stops at the second byte and reports {1, nullopt}, so a walk goes on at 41;
    // E2 82 at the end of the text reports {2, nullopt}.
    if (taken < length) return {taken, std::nullopt};
    return {length, code};
}

bool is_valid(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const Sequence sequence = next(text.substr(pos));
        if (!sequence.code) return false;
        pos += sequence.length;
    }
    return true;
}

namespace {

std::string replaced(std::string_view text, bool each_byte) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const Sequence sequence = next(text.substr(pos));
        if (sequence.code) {
            out.append(text.substr(pos, sequence.length));
        } else {
            // Example: E2 82 followed by A gives two replacements and then A with each_byte, and
            // one replacement and A without it.
            for (std::size_t i = 0; i < (each_byte ? sequence.length : 1); ++i) out += REPLACEMENT;
        }
        pos += sequence.length;
    }
    return out;
}

}  // namespace

std::string replace_each_byte(std::string_view text) { return replaced(text, true); }

std::string replace_each_stretch(std::string_view text) { return replaced(text, false); }

// Matches the code points with the Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace shell::utf8
