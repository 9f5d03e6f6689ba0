#pragma once

// The UUID check every command applies to the ids it is given before they go into a URL, a body or a
// file name.

#include <string>
#include <string_view>

#include "errors/app_error.hpp"

namespace corvella {

// The canonical form (36 characters, lower case, hyphenated) of an id written in any standard UUID
// spelling; otherwise Validation "{kind} id is not a UUID".
AppResult<std::string> parse_id(std::string_view kind, std::string_view text);

} // namespace corvella
