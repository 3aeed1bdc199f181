// The small part of the Fluent message format that the program's own resources use: one message
// per line, "key = text", where the text mixes plain runs with variable references "{ $name }".
// No comments, terms, attributes, selectors or functions.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace shell {

// An argument value: a text, or a number (written in plain decimal, whole numbers without a point).
class FluentValue {
  public:
    FluentValue(std::string text) : value_(std::move(text)) {}
    FluentValue(std::string_view text) : value_(std::string(text)) {}
    FluentValue(const char* text) : value_(std::string(text)) {}
    template <typename T>
    requires std::is_arithmetic_v<T> FluentValue(T number) : value_(static_cast<double>(number)) {}

    const std::variant<std::string, double>& get() const { return value_; }
    bool operator==(const FluentValue&) const = default;

  private:
    std::variant<std::string, double> value_;
};

using FluentArgs = std::map<std::string, FluentValue, std::less<>>;

struct FluentVariable {
    std::string name;
    bool operator==(const FluentVariable&) const = default;
};

// A pattern element: a run of text or a variable reference.
using FluentElement = std::variant<std::string, FluentVariable>;

struct FluentMessage {
    std::string id;
    std::optional<std::vector<FluentElement>> value;
};

struct FluentResource {
    std::vector<FluentMessage> messages;
};

struct FluentParseError {
    std::size_t line = 0;  // from 1
    std::string reason;
};

std::expected<FluentResource, FluentParseError> parse_fluent_resource(std::string_view source);

// A BCP 47 language tag in its canonical spelling, or nothing when it is not well formed.
std::optional<std::string> parse_language_tag(std::string_view tag);

struct FluentBundle {
    std::vector<std::string> locales;
    std::string source;  // the bundle's own copy of the resource text
    std::map<std::string, FluentMessage, std::less<>> messages;

    // Adds every message; an id already present is kept and reported in the result.
    std::expected<void, std::vector<std::string>> add_resource(FluentResource resource);

    const FluentMessage* get_message(std::string_view id) const;

    // Substitutes the arguments into a pattern; a missing argument becomes "{$name}" and is noted
    // in `errors`.
    std::string format_pattern(const std::vector<FluentElement>& pattern, const FluentArgs& args,
                               std::vector<std::string>& errors) const;
};

}  // namespace shell
