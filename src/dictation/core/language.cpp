/*
 * The number of an enumerator is its index into two parallel tables; reading turns the position of
 * a matching text back into the enumerator.
 */
#include "dictation/core/language.hpp"

#include <array>

#include "dictation/core/wire.hpp"

namespace corvella::dictation {

namespace {

// The order must follow the enum: "fr" is found at position 3, which casts to Language::Fr.
constexpr std::array<std::string_view, 6> kLanguageTexts{"auto", "de", "en", "fr", "it", "bg"};
constexpr std::array<std::string_view, 6> kLanguageNames{"Auto", "De", "En", "Fr", "It", "Bg"};

} // namespace

std::string_view language_text(Language language) {
  return kLanguageTexts[static_cast<std::size_t>(language)];
}

std::string_view language_name(Language language) {
  return kLanguageNames[static_cast<std::size_t>(language)];
}

Result<Language, JsonError> read_language(const Json& value) {
  return static_cast<Language>(TRY(read_variant(value, kLanguageTexts)));
}

OrderedJson write_language(const Language& language) {
  return OrderedJson(std::string(language_text(language)));
}

} // namespace corvella::dictation
