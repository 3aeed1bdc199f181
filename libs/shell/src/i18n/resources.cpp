/*
 * Chooses the compiled-in Fluent text and the tag for a Language, using English for anything other
 * than Japanese.
 */
#include "i18n/resources.hpp"

namespace shell::i18n {

std::string_view resource_text(Language language) {
    return language == Language::Ja ? JA_RESOURCE : EN_RESOURCE;
}

std::string_view language_tag(Language language) { return language == Language::Ja ? "ja" : "en"; }

}  // namespace shell::i18n
