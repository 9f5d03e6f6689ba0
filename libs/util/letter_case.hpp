#pragma once

// Letter case with full Unicode rules. Kept apart from text.hpp because it needs ICU's case tables,
// which the small fuzzing builds of the text helpers do without.

#include <string>
#include <string_view>

namespace corvella {

// Full Unicode case mapping (the unconditional mappings of SpecialCasing included, so "ß" upper-cases
// to "SS" and the final sigma lower-cases to "ς"), independent of any locale. Text that is not valid
// UTF-8 is mapped in ASCII only, so no byte of it changes meaning.
std::string to_lower_unicode(std::string_view text);
std::string to_upper_unicode(std::string_view text);

} // namespace corvella
