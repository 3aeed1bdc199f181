/*
 * Parses a small line-based subset of Fluent: each line is `identifier = pattern`, and a pattern
 * is plain text mixed with `{ $name }` variable references. parse_fluent_resource splits the
 * source into lines, checks the identifier and "=", and passes each value to parse_pattern.
 * parse_pattern yields text runs and FluentVariable elements in source order.
 * FluentBundle::add_resource indexes the messages by id, and format_pattern walks a stored
 * pattern, inserting string arguments unchanged and number arguments through format_number.
 * parse_language_tag separately validates a hyphen-separated language tag and normalizes its
 * letter case.
 */
#include "shell/fluent.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>

namespace shell {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
    return is_ascii_alpha(c) || is_ascii_digit(c) || c == '-' || c == '_';
}
// Only the space character counts as blank. Tabs are ordinary text.
bool is_blank(char c) { return c == ' '; }

// Reads an identifier at `pos`; returns its length (0 when none starts there).
std::size_t identifier_length(std::string_view text, std::size_t pos) {
    // An identifier must start with an ASCII letter, so "-x" or "9a" give length 0. Later
    // characters may also be digits, '-' or '_'.
    if (pos >= text.size() || !is_ascii_alpha(text[pos])) {
        return 0;
    }
    std::size_t end = pos + 1;
    while (end < text.size() && is_identifier_char(text[end])) {
        ++end;
    }
    return end - pos;
}

std::size_t skip_blanks(std::string_view text, std::size_t pos) {
    while (pos < text.size() && is_blank(text[pos])) {
        ++pos;
    }
    return pos;
}

std::expected<std::vector<FluentElement>, std::string> parse_pattern(std::string_view text) {
    std::vector<FluentElement> elements;
    std::string run;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        // A '}' outside a reference is an error. There is no escape for a literal brace.
        if (c == '}') {
            return std::unexpected("unbalanced closing brace");
        }
        if (c != '{') {
            run += c;
            ++pos;
            continue;
        }
        // Spaces are allowed inside the braces, so "{ $count }" parses the same as "{$count}".
        pos = skip_blanks(text, pos + 1);
        if (pos >= text.size() || text[pos] != '$') {
            return std::unexpected("expected a variable reference");
        }
        const std::size_t name_length = identifier_length(text, pos + 1);
        if (name_length == 0) {
            return std::unexpected("expected a variable name");
        }
        std::string name(text.substr(pos + 1, name_length));
        pos = skip_blanks(text, pos + 1 + name_length);
        if (pos >= text.size() || text[pos] != '}') {
            return std::unexpected("expected a closing brace");
        }
        ++pos;
        // Pending text is flushed before the variable so elements keep source order. For example,
        // "Hi { $n }!" becomes ["Hi ", $n, "!"]. The run is cleared after the move because a
        // moved-from string has an unspecified value.
        if (!run.empty()) {
            elements.emplace_back(std::move(run));
            run.clear();
        }
        elements.emplace_back(FluentVariable{std::move(name)});
    }
    // Trailing blanks of a line are not part of the text.
    while (!run.empty() && is_blank(run.back())) {
        run.pop_back();
    }
    // Only the final run is trimmed. Blanks before a variable stay, and leading blanks were
    // already skipped by the caller.
    if (!run.empty()) {
        elements.emplace_back(std::move(run));
    }
    return elements;
}

std::string format_number(double number) {
    // Shortest round-trip digits in fixed notation: 110 stays "110", 0.5 is "0.5", never 1e+20.
    std::array<char, 400> buffer{};
    // Fixed notation without a precision gives the shortest digits that read back to the same
    // double. If to_chars reports an error, fmt's default formatting is used instead.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number,
                                      std::chars_format::fixed);
    if (result.ec != std::errc{}) {
        return fmt::format("{}", number);
    }
    return std::string(buffer.data(), result.ptr);
}

}  // namespace

std::expected<FluentResource, FluentParseError> parse_fluent_resource(std::string_view source) {
    FluentResource resource;
    std::size_t line_number = 0;
    std::size_t start = 0;
    // Line numbers count from 1. A last line without '\n' ends at the source's end, and setting
    // start to end + 1 steps past the newline.
    while (start < source.size()) {
        std::size_t end = source.find('\n', start);
        if (end == std::string_view::npos) {
            end = source.size();
        }
        const std::string_view line = source.substr(start, end - start);
        start = end + 1;
        ++line_number;
        // Empty or all-space lines are skipped but still counted, so error line numbers match the
        // source.
        if (line.find_first_not_of(' ') == std::string_view::npos) {
            continue;
        }
        // The identifier must start in the first column, so an indented message line is an error.
        const std::size_t id_length = identifier_length(line, 0);
        if (id_length == 0) {
            return std::unexpected(FluentParseError{line_number, "expected a message identifier"});
        }
        std::size_t pos = skip_blanks(line, id_length);
        if (pos >= line.size() || line[pos] != '=') {
            return std::unexpected(
                FluentParseError{line_number, "expected \"=\" after the identifier"});
        }
        pos = skip_blanks(line, pos + 1);
        auto pattern = parse_pattern(line.substr(pos));
        if (!pattern) {
            return std::unexpected(FluentParseError{line_number, std::move(pattern.error())});
        }
        // "id =" with nothing after it, or only blanks, gives an empty pattern and is rejected.
        if (pattern->empty()) {
            return std::unexpected(FluentParseError{line_number, "a message needs a value"});
        }
        // Messages are kept in source order here. Duplicate ids are only detected later, by
        // FluentBundle::add_resource.
        resource.messages.push_back({std::string(line.substr(0, id_length)), std::move(*pattern)});
    }
    return resource;
}

std::optional<std::string> parse_language_tag(std::string_view tag) {
    // language ["-" subtag]*: a primary subtag of 2-8 letters, then subtags of 1-8 letters or
    // digits.
    std::string canonical;
    std::size_t pos = 0;
    bool primary = true;
    while (true) {
        // At the last subtag, find returns npos and min clamps it to the size. An empty tag, "en-"
        // or "en--US" produces an empty subtag, which the length check rejects.
        const std::size_t end = std::min(tag.find('-', pos), tag.size());
        const std::string_view subtag = tag.substr(pos, end - pos);
        const std::size_t min_length = primary ? 2 : 1;
        if (subtag.size() < min_length || subtag.size() > 8) {
            return std::nullopt;
        }
        for (const char c : subtag) {
            const bool ok = primary ? is_ascii_alpha(c) : (is_ascii_alpha(c) || is_ascii_digit(c));
            if (!ok) {
                return std::nullopt;
            }
        }
        if (!primary) {
            canonical += '-';
        }
        // Region subtags (two letters after the primary) are upper case, everything else lower.
        const bool upper = !primary && subtag.size() == 2;
        // For example, "EN-us" becomes "en-US" and "zh-HANT-tw" becomes "zh-hant-TW". Digits pass
        // through unchanged.
        for (const char c : subtag) {
            const bool is_upper = c >= 'A' && c <= 'Z';
            const bool is_lower = c >= 'a' && c <= 'z';
            if (upper && is_lower) {
                canonical += static_cast<char>(c - 'a' + 'A');
            } else if (!upper && is_upper) {
                canonical += static_cast<char>(c - 'A' + 'a');
            } else {
                canonical += c;
            }
        }
        primary = false;
        if (end == tag.size()) {
            return canonical;
        }
        pos = end + 1;
    }
}

// A duplicate id keeps the message already stored, and the remaining new messages are still added.
// The error lists every id that clashed, so on failure the bundle is partly extended.
std::expected<void, std::vector<std::string>> FluentBundle::add_resource(FluentResource resource) {
    std::vector<std::string> duplicates;
    for (FluentMessage& message : resource.messages) {
        if (messages.contains(message.id)) {
            duplicates.push_back(message.id);
            continue;
        }
        // A separate copy of the id serves as the key, so the stored message still has its own id
        // after being moved in.
        std::string id = message.id;
        messages.emplace(std::move(id), std::move(message));
    }
    if (!duplicates.empty()) {
        return std::unexpected(std::move(duplicates));
    }
    return {};
}

const FluentMessage* FluentBundle::get_message(std::string_view id) const {
    const auto found = messages.find(id);
    // Returns null for an unknown id.
    return found == messages.end() ? nullptr : &found->second;
}

std::string FluentBundle::format_pattern(const std::vector<FluentElement>& pattern,
                                         const FluentArgs& args,
                                         std::vector<std::string>& errors) const {
    // Substituted values go in bare, without bidi isolation marks: the texts are shown as they
    // are, not in a bidi-aware view.
    std::string text;
    for (const FluentElement& element : pattern) {
        if (const auto* run = std::get_if<std::string>(&element)) {
            text += *run;
            continue;
        }
        const std::string& name = std::get<FluentVariable>(element).name;
        const auto found = args.find(name);
        // A missing argument is recorded in errors and shown as its reference, so name "n" puts
        // "{$n}" into the text.
        if (found == args.end()) {
            errors.push_back(fmt::format("unknown variable: ${}", name));
            text += fmt::format("{{${}}}", name);
        } else if (const auto* value = std::get_if<std::string>(&found->second.get())) {
            text += *value;
        } else {
            text += format_number(std::get<double>(found->second.get()));
        }
    }
    return text;
}

}  // namespace shell
