#pragma once

#include <string_view>

#include "shell/i18n.hpp"

namespace shell::i18n {

// The texts of locales/en.ftl and locales/ja.ftl, compiled in by the build.
extern const std::string_view EN_RESOURCE;
extern const std::string_view JA_RESOURCE;

std::string_view resource_text(Language language);
std::string_view language_tag(Language language);

// Builds a localizer from the given text and tag, ending the program on any defect in them.
Localizer localizer_or_die(Language language, std::string_view tag, std::string_view resource);

}  // namespace shell::i18n
