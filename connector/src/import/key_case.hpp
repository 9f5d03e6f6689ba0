#pragma once

// The one case mapping under which import keys are compared and stored: full Unicode upper-casing
// (so "ß" becomes "SS"), applied in this program to new keys and existing keys alike, so that the
// server's own UPPER() (which depends on its locale) never decides a comparison.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvella::connector {

std::string upper_key(std::string_view text);
// Unicode scalar values in UTF-8 text.
std::size_t key_length(std::string_view text);

} // namespace corvella::connector
