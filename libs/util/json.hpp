#pragma once

// The one JSON reader of the code base: nlohmann/json underneath, with the strict rules our records
// are read by.
//
// parse_json() refuses repeated keys and malformed text and reports the byte position of the fault;
// parse_json_noting_repeats() notes repeated keys instead, for formats that refuse them only in some
// members.
// RecordReader reads one record's fields by exact key: a missing required key, a value of the wrong
// JSON type or an integer out of range is an error naming the field; keys that name no field are
// passed over. A record may also arrive in array form (its fields by position, in declared order)
// where the caller allows it.

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace corvella {

using Json = nlohmann::json;
// A JSON document whose object keys keep their insertion order (for records written in declared order).
using OrderedJson = nlohmann::ordered_json;

struct JsonError {
  std::string message;
  // Byte offset in the parsed text where the fault was found; absent for faults found while reading a
  // record out of an already parsed value.
  std::optional<std::size_t> position;

  std::string to_string() const;
};

// Parses text as one JSON document. Repeated keys in any object are refused.
Result<Json, JsonError> parse_json(std::string_view text);

// Same rules, keeping each object's key order.
Result<OrderedJson, JsonError> parse_ordered_json(std::string_view text);

// Where repeated keys stood in a document: each by the path of its object ("" for the root,
// "/name" for the object under member "name"; objects inside an array share "<array path>/[]") and
// the key.
class RepeatedKeys {
 public:
  void add(std::string object_path, std::string key);
  bool contains(std::string_view object_path, std::string_view key) const;

 private:
  std::set<std::pair<std::string, std::string>> entries_;
};

struct NotedJson {
  Json value; // a repeated key keeps its last value
  RepeatedKeys repeats;
};

// Parses like parse_json but notes repeated keys instead of refusing them, for formats where a repeat
// matters only for the members a reader looks at.
Result<NotedJson, JsonError> parse_json_noting_repeats(std::string_view text);

// Compact JSON text (no white space), the form every record is written in.
std::string to_json_text(const Json& value);
std::string to_json_text(const OrderedJson& value);

// How one JSON value becomes a C++ value. Specialise for your own records, or give them a static
// `read(const Json&) -> Result<T, JsonError>`.
template <typename T>
struct JsonRead;

template <>
struct JsonRead<bool> {
  static Result<bool, JsonError> read(const Json& value);
};
template <>
struct JsonRead<std::string> {
  static Result<std::string, JsonError> read(const Json& value);
};
template <>
struct JsonRead<double> {
  static Result<double, JsonError> read(const Json& value);
};
template <>
struct JsonRead<Json> {
  static Result<Json, JsonError> read(const Json& value) { return value; }
};

// Integers: the JSON number must be an integer (no fraction, no exponent form that is not whole) and fit T.
Result<std::int64_t, JsonError> read_json_integer(const Json& value, std::int64_t min, std::int64_t max);
Result<std::uint64_t, JsonError> read_json_unsigned(const Json& value, std::uint64_t max);

template <typename T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct JsonRead<T> {
  static Result<T, JsonError> read(const Json& value) {
    if constexpr (std::is_signed_v<T>) {
      auto v = TRY(read_json_integer(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
      return static_cast<T>(v);
    } else {
      auto v = TRY(read_json_unsigned(value, std::numeric_limits<T>::max()));
      return static_cast<T>(v);
    }
  }
};

template <typename T>
struct JsonRead<std::vector<T>> {
  static Result<std::vector<T>, JsonError> read(const Json& value);
};

template <typename T>
struct JsonRead<std::optional<T>> {
  // null reads as absent.
  static Result<std::optional<T>, JsonError> read(const Json& value);
};

namespace detail {
template <typename T>
concept HasStaticRead = requires(const Json& j) {
  {T::read(j)};
};
} // namespace detail

template <typename T>
requires detail::HasStaticRead<T>
struct JsonRead<T> {
  static auto read(const Json& value) { return T::read(value); }
};

// Reads any value with its JsonRead.
template <typename T>
Result<T, JsonError> read_json(const Json& value) {
  return JsonRead<T>::read(value);
}

// Parses text and reads it as T in one step.
template <typename T>
Result<T, JsonError> read_json_text(std::string_view text) {
  auto value = TRY(parse_json(text));
  return read_json<T>(value);
}

const char* json_type_name(const Json& value);

// Reads the fields of one record.
class RecordReader {
 public:
  // `what` names the record in error texts. `declared_fields` is the declared field order; it is only
  // needed when the array form is allowed.
  static Result<RecordReader, JsonError> object(const Json& value, std::string_view what);
  static Result<RecordReader, JsonError> object_or_array(const Json& value, std::string_view what,
                                                         std::vector<std::string> declared_fields);

  bool has(std::string_view key) const;
  const Json* find(std::string_view key) const;

  template <typename T>
  Result<T, JsonError> required(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr) return fail(missing(key));
    return annotate(read_json<T>(*value), key);
  }

  // Absent key or null value: std::nullopt.
  template <typename T>
  Result<std::optional<T>, JsonError> optional(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr || value->is_null()) return std::optional<T>{};
    auto read = TRY(annotate(read_json<T>(*value), key));
    return std::optional<T>{std::move(read)};
  }

  // Absent key or null value: the fallback.
  template <typename T>
  Result<T, JsonError> or_default(std::string_view key, T fallback) const {
    const Json* value = find(key);
    if (value == nullptr || value->is_null()) return fallback;
    return annotate(read_json<T>(*value), key);
  }

 private:
  RecordReader(const Json& value, std::string what, std::vector<std::string> declared)
      : value_(&value), what_(std::move(what)), declared_(std::move(declared)) {}

  JsonError missing(std::string_view key) const;
  template <typename T>
  Result<T, JsonError> annotate(Result<T, JsonError> result, std::string_view key) const {
    if (result) return result;
    return fail(field_error(key, result.error()));
  }
  JsonError field_error(std::string_view key, const JsonError& inner) const;

  const Json* value_;
  std::string what_;
  std::vector<std::string> declared_;
};

template <typename T>
Result<std::vector<T>, JsonError> JsonRead<std::vector<T>>::read(const Json& value) {
  if (!value.is_array()) return fail(JsonError{std::string("expected an array, found ") + json_type_name(value), {}});
  std::vector<T> out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto item = read_json<T>(value[i]);
    if (!item) return fail(JsonError{"[" + std::to_string(i) + "]: " + item.error().message, {}});
    out.push_back(std::move(item).value());
  }
  return out;
}

template <typename T>
Result<std::optional<T>, JsonError> JsonRead<std::optional<T>>::read(const Json& value) {
  if (value.is_null()) return std::optional<T>{};
  auto v = TRY(read_json<T>(value));
  return std::optional<T>{std::move(v)};
}

} // namespace corvella
