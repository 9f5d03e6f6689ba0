#pragma once

// "#RRGGBB" colours in the form the practice system stores: "r#g#b#1.000000", each component a
// fraction of 255 written with six decimals.

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace corvella::connector {

// A colour that is not "#RRGGBB": "Invalid hex color: ..." or "Invalid {red|green|blue} component in ...".
struct ColourError {
  std::string message;
};

Result<std::string, ColourError> hex_to_vireon_rgba(std::string_view colour);
// The same with one "," appended (the form of appointment types and resources).
Result<std::string, ColourError> hex_to_vireon_rgba_with_comma(std::string_view colour);

} // namespace corvella::connector
