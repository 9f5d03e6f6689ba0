#pragma once

// Reading a declared record (record.hpp) exactly as a serde-derived struct reads a parsed JSON value,
// for records shared with serde-based programs whose texts and order of faults must match theirs:
//
//   - an object: the present values in ascending byte order of their keys (a parsed object is a sorted
//     map), the first faulty one failing; then the absent fields in declared order, the first required
//     one failing with "missing field `key`" and the others taking their defaults;
//   - an array (the positional form): element i is field i, read in order; an array that ends before a
//     required field fails with "invalid length 2, expected struct X with 6 elements" (the number of
//     elements present), one that ends before fields that may be missing gives them their defaults,
//     and a longer one fails with "invalid length 7, expected fewer elements in array";
//   - any other value: "invalid type: string \"x\", expected struct X".
//
//   static Result<Answer, JsonError> read(const Json& v) { return record::read_serde<Answer>(v); }
//
// The record is described with Wording::Serde and its serde name ("struct Answer").

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "util/json.hpp"
#include "util/record.hpp"
#include "util/result.hpp"

namespace corvella::record {

template <typename T>
Result<T, JsonError> read_serde(const Json& value) {
  static constexpr auto description = T::json_fields();
  static_assert(detail::readers_complete(description), "a field whose type has no reading needs read_with");
  constexpr std::size_t count = std::tuple_size_v<decltype(description.fields)>;
  const std::vector<std::string> keys = detail::keys_of(description);
  const std::string elements = fmt::format("{} with {} element{}", description.name, count, count == 1 ? "" : "s");

  if (value.is_array() && value.size() > count) {
    return fail(JsonError{fmt::format("invalid length {}, expected fewer elements in array", value.size()), {}});
  }
  const auto reader =
      TRY(RecordReader::object_or_array(value, description.name, keys, description.wording, Arity::AtMost));

  T out{};
  std::optional<JsonError> failure;
  // Reads the field at declared position `wanted` when it came (`present`) or when it did not.
  const auto read_at = [&](std::size_t wanted, bool present) {
    std::size_t at = 0;
    const auto one = [&](const auto& field) {
      if (at++ != wanted || (reader.find(field.key) != nullptr) != present) return true;
      if (!present && value.is_array() && std::remove_cvref_t<decltype(field)>::presence == Presence::Required) {
        failure = JsonError{fmt::format("invalid length {}, expected {}", value.size(), elements), {}};
        return false;
      }
      return detail::read_field(reader, out, field, failure);
    };
    std::apply([&](const auto&... field) { (one(field) && ...); }, description.fields);
  };

  std::array<std::size_t, count> order{};
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  if (value.is_object()) {
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    for (std::size_t i = 0; i < count && !failure; ++i) read_at(order[i], true);
    for (std::size_t i = 0; i < count && !failure; ++i) read_at(i, false);
  } else {
    // Positional: fields in declared order; the elements present come first, so one pass in order.
    for (std::size_t i = 0; i < count && !failure; ++i) read_at(i, i < value.size());
  }
  if (failure) return fail(std::move(*failure));
  return out;
}

} // namespace corvella::record
