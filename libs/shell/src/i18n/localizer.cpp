/*
 * Builds the program's localizer from compiled-in Fluent text and translates message keys into
 * strings. The language comes from the standard locale variables. Its resource and tag are parsed
 * into a FluentBundle, and any defect there aborts the program instead of returning an error.
 * translate returns the key itself for unknown messages and fills patterns from named arguments.
 */
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "i18n/resources.hpp"
#include "shell/i18n.hpp"

namespace shell {
namespace i18n {
namespace {

[[noreturn]] void fatal_internal_error(std::string_view what) {
    const std::string text = fmt::format("fatal internal error: {}\n", what);
    // Writes straight to the stderr descriptor without stdio buffering, since abort follows at
    // once. The write's result is ignored.
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, text.data(), text.size());
    std::abort();
}

}  // namespace

Localizer localizer_or_die(Language language, std::string_view tag, std::string_view resource) {
    FluentBundle bundle;
    bundle.source = std::string(resource);
    // Parses the bundle's own copy of the text.
    auto parsed = parse_fluent_resource(bundle.source);
    if (!parsed) {
        fatal_internal_error("bundled locale resource parses");
    }
    auto locale = parse_language_tag(tag);
    if (!locale) {
        fatal_internal_error("locale tag is well formed");
    }
    bundle.locales.push_back(std::move(*locale));
    // add_resource fails only when the resource repeats a message id.
    if (!bundle.add_resource(std::move(*parsed))) {
        fatal_internal_error("bundled locale resource has no conflicting messages");
    }
    return Localizer{std::move(bundle), language};
}

}  // namespace i18n

Language language_from_locale(
    const std::function<std::optional<std::string>(const char* name)>& variable) {
    // LC_ALL takes precedence over LC_MESSAGES, which takes precedence over LANG. The first
    // non-empty one decides: LANG=ja_JP.UTF-8 alone gives Ja, but LC_MESSAGES=C gives En whatever
    // LANG holds.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::optional<std::string> value = variable(name);
        if (!value || value->empty()) continue;
        return value->starts_with("ja") ? Language::Ja : Language::En;
    }
    return Language::En;
}

Localizer build_localizer(Language language) {
    return i18n::localizer_or_die(language, i18n::language_tag(language),
                                  i18n::resource_text(language));
}

std::string translate(const Localizer& localizer, std::string_view key, const FluentArgs& args) {
    const FluentMessage* message = localizer.bundle.get_message(key);
    // An unknown key, or a message without a value, shows the key itself.
    if (message == nullptr || !message->value) {
        return std::string(key);
    }
    const auto& pattern = *message->value;
    // A pattern that is a single text run is returned as is, with the arguments ignored.
    if (pattern.size() == 1) {
        if (const auto* text = std::get_if<std::string>(&pattern.front())) {
            return *text;
        }
    }
    std::vector<std::string> errors;  // dropped: a missing argument already shows as its fallback
    return localizer.bundle.format_pattern(pattern, args, errors);
}

std::string translate_args(const Localizer& localizer, std::string_view key,
                           std::span<const FluentArg> args) {
    FluentArgs map;
    for (const FluentArg& arg : args) {
        // insert_or_assign means a later argument with the same name replaces an earlier one.
        map.insert_or_assign(std::string(arg.name), arg.value);
    }
    return translate(localizer, key, map);
}

std::string translate_args(const Localizer& localizer, std::string_view key,
                           std::initializer_list<FluentArg> args) {
    return translate_args(localizer, key, std::span<const FluentArg>(args.begin(), args.size()));
}

}  // namespace shell
