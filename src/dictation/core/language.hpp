#pragma once

// The language of a dictation and its text forms: what the ticket request sends, the settings file
// stores and the history reads back.

#include <string_view>

#include "util/json.hpp"
#include "util/result.hpp"

namespace corvella::dictation {

// The language of a dictation; "auto" fixes none.
enum class Language { Auto, De, En, Fr, It, Bg };

// "auto", "de", ...: the JSON text.
std::string_view language_text(Language language);
// "Auto", "De", ...: the diagnostic form.
std::string_view language_name(Language language);
// Exactly one of the six texts, or its one-member object form; anything else is refused.
Result<Language, JsonError> read_language(const Json& value);
OrderedJson write_language(const Language& language);

} // namespace corvella::dictation
