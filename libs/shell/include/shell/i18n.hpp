// Interface texts in English or Japanese from the message resources compiled into the program.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "shell/fluent.hpp"

namespace shell {

enum class Language : std::uint8_t { En = 0, Ja = 1 };

struct Localizer {
    FluentBundle bundle;
    Language language = Language::En;
};

struct FluentArg {
    std::string_view name;
    FluentValue value;
};

// The desktop's language from the locale variables LC_ALL, LC_MESSAGES and LANG, the first one
// set and not empty: Japanese for a value beginning with "ja", else English. `variable` gives a
// variable's value, none when unset.
Language language_from_locale(
    const std::function<std::optional<std::string>(const char* name)>& variable);

// The localizer of one language. A defect in the compiled-in resources ends the program with a
// fatal internal error; it cannot happen with the resources as shipped.
Localizer build_localizer(Language language);

// The text of a message; the key itself when there is no such message.
std::string translate(const Localizer& localizer, std::string_view key,
                      const FluentArgs& args = {});

// As translate, with the arguments given as (name, value) pairs; a later pair wins over an earlier
// one of the same name.
std::string translate_args(const Localizer& localizer, std::string_view key,
                           std::span<const FluentArg> args);
std::string translate_args(const Localizer& localizer, std::string_view key,
                           std::initializer_list<FluentArg> args);

}  // namespace shell
