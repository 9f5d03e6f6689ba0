#pragma once

// How dictation reads what the web platform and the front end send.
//
// Value sets: the exact text ("de"), or the one-member object form that names the value as its key
// with null as its content ({"de": null}). Another text, letter case included, is "unknown variant
// `DE`, expected one of `de`, `en`"; a value of another type "invalid type: ..., expected string or map".
//
// Answer bodies: one JSON value with nothing after it but white space; a key given twice in the record
// itself is "duplicate field `key`", anywhere deeper the repeat is refused too.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/result.hpp"

namespace corvella::dictation {

// The position of the value's text in `texts`.
Result<std::size_t, JsonError> read_variant(const Json& value, std::span<const std::string_view> texts);

// A whole answer body read as the record T (its static read).
template <typename T>
Result<T, JsonError> read_body(std::string_view text) {
  const NotedJson noted = TRY(parse_json_noting_repeats(text));
  if (const auto repeat = noted.repeats.first_within("")) {
    if (repeat->object_path.empty()) return fail(serde::duplicate_field(repeat->key));
    return fail(JsonError{"repeated key \"" + repeat->key + "\"", std::nullopt});
  }
  return T::read(noted.value);
}

} // namespace corvella::dictation
