#pragma once

// Members of the model's JSON input, read as the discovery and pattern operations count them: a text
// only when it is a JSON string, an integer only when it is a JSON integer within 64 bits (3.0 is not
// one); any other kind counts as missing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace corvella::discoveries {

std::optional<std::string> input_text(const Json& input, std::string_view key);
std::optional<std::int64_t> input_integer(const Json& input, std::string_view key);
// An array member as an array of its text elements in their order (others dropped, so an array without
// texts gives an empty array); anything else is missing.
std::optional<Json> input_text_array(const Json& input, std::string_view key);

} // namespace corvella::discoveries
