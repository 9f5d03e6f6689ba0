#pragma once

// Reading the dictation's value sets from JSON the way the front end and the web platform write them:
// the exact text ("de"), or the one-member object form that names the value as its key with null as
// its content ({"de": null}). Another text, letter case included, is "unknown variant `DE`, expected
// one of `de`, `en`"; a value of another type "invalid type: ..., expected string or map".

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/result.hpp"

namespace corvella::dictation {

// The position of the value's text in `texts`.
Result<std::size_t, JsonError> read_variant(const Json& value, std::span<const std::string_view> texts);

} // namespace corvella::dictation
