#pragma once

// The texts in which a tool's arguments are refused, worded as the serde-based tools that share the
// protocol word them ("missing field `sql`", "invalid type: integer `5`, expected a string"), and
// the small readers that produce them.

#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace corvella {

// The reason a call's arguments could not be read ("missing field `sql`", ...).
using ArgumentError = std::string;

namespace args {
Result<std::string, ArgumentError> required_string(const Json& arguments, const char* key);
Result<std::vector<std::string>, ArgumentError> string_list(const Json& value, const char* key);
// A JSON value as those texts name it: null, boolean `true`, integer `5`, string "x", sequence, map.
std::string describe_value(const Json& value);
} // namespace args

} // namespace corvella
