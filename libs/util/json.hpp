#pragma once

// The one JSON reader of the code base: nlohmann/json underneath, with the strict rules our records
// are read by.
//
// parse_json() refuses repeated keys, malformed text, nesting deeper than kMaxJsonDepth and anything
// after the document (a NUL byte included), and reports the byte position and the reason of the fault,
// never the text it read (a caller's SQL or data must not reach an error text or a log line);
// parse_json_noting_repeats() notes repeated keys instead, for formats that refuse them only in some
// members.
// RecordReader reads one record's fields by exact key: a missing required key, a value of the wrong
// JSON type or an integer out of range is an error naming the field; keys that name no field are
// passed over. A record may also arrive in array form (its fields by position, in declared order)
// where the caller allows it.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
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

// The deepest nesting of arrays and objects a document may have. Deeper documents are refused while
// they are read: every value is built, copied and destroyed by recursion, so a line of a few hundred
// kilobytes could otherwise overflow the stack.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses text as one JSON document. Repeated keys in any object are refused.
Result<Json, JsonError> parse_json(std::string_view text);

// Same rules, keeping each object's key order.
Result<OrderedJson, JsonError> parse_ordered_json(std::string_view text);

// Where repeated keys stood in a document: each by the path of its object ("" for the root,
// "/name" for the object under member "name"; objects inside an array share "<array path>/[]") and
// the key.
struct RepeatedKey {
  std::string object_path;
  std::string key;
};

class RepeatedKeys {
 public:
  void add(std::string object_path, std::string key);
  bool contains(std::string_view object_path, std::string_view key) const;
  bool empty() const { return entries_.empty(); }
  // The first repeat (by path, then key) in the object at `object_path` or in any object inside it.
  std::optional<RepeatedKey> first_within(std::string_view object_path) const;
  // The first repeat outside the object at `object_path` and everything inside it.
  std::optional<RepeatedKey> first_outside(std::string_view object_path) const;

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

// Appends `text` as a JSON string, escaped byte for byte as to_json_text escapes it. `text` must be valid
// UTF-8 (as every to_json_text output is): it is not checked again, which is what makes this the cheap
// way to put an already written JSON text inside another.
void append_json_string(std::string& out, std::string_view text);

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
// Any JSON number held as a 32-bit float (the nearest one; beyond its range, infinity).
template <>
struct JsonRead<float> {
  static Result<float, JsonError> read(const Json& value);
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

// A JSON value as serde-worded texts name an unexpected one: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x" (backslash escapes), sequence, map.
std::string describe_value(const Json& value);

// The error texts of serde-based programs, which the connector shares a protocol with and the settings
// file was first written by: "missing field `sql`", "invalid type: integer `5`, expected a string",
// "invalid value: integer `-1`, expected u64", "duplicate field `x`".
namespace serde {

JsonError invalid_type(const Json& value, std::string_view expected);
JsonError invalid_value(const Json& value, std::string_view expected);
JsonError missing_field(std::string_view key);
JsonError duplicate_field(std::string_view key);

Result<std::int64_t, JsonError> integer(const Json& value, std::int64_t min, std::int64_t max, std::string_view name);
Result<std::uint64_t, JsonError> unsigned_integer(const Json& value, std::uint64_t max, std::string_view name);
// An index or count: a non-negative integer named "usize".
Result<std::uint64_t, JsonError> usize(const Json& value);
// A unit variant of an enumeration, as the position of its text in `texts`: the exact text ("de"), or
// the one-member object that names it as its key with null as its content ({"de": null}). Another text,
// letter case included, is "unknown variant `DE`, expected one of `de`, `en`"; a value of another type
// "invalid type: ..., expected string or map".
Result<std::size_t, JsonError> unit_variant(const Json& value, std::span<const std::string_view> texts);

// How one JSON value becomes a C++ value in these texts. Records read themselves (static read) in the
// words of their own choosing; their texts pass through unchanged.
template <typename T>
struct Read;

template <>
struct Read<bool> {
  static Result<bool, JsonError> read(const Json& value);
};
template <>
struct Read<std::string> {
  static Result<std::string, JsonError> read(const Json& value);
};
template <>
struct Read<double> {
  static Result<double, JsonError> read(const Json& value);
};
template <>
struct Read<float> {
  static Result<float, JsonError> read(const Json& value);
};
template <>
struct Read<Json> {
  static Result<Json, JsonError> read(const Json& value) { return value; }
};

// The Rust name of an integer type, as the texts use it: i32, u16, u64...
template <typename T>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}

template <typename T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct Read<T> {
  static Result<T, JsonError> read(const Json& value) {
    if constexpr (std::is_signed_v<T>) {
      auto v = TRY(integer(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), integer_name<T>()));
      return static_cast<T>(v);
    } else {
      auto v = TRY(unsigned_integer(value, std::numeric_limits<T>::max(), integer_name<T>()));
      return static_cast<T>(v);
    }
  }
};

// A sequence whose items are read by `item`; a value that is no array is refused as `expected`.
template <typename F>
auto sequence(const Json& value, F&& item, std::string_view expected = "a sequence")
    -> Result<std::vector<typename decltype(item(value))::ValueType>, JsonError> {
  using T = typename decltype(item(value))::ValueType;
  if (!value.is_array()) return fail(invalid_type(value, expected));
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& entry : value) out.push_back(TRY(item(entry)));
  return out;
}

template <typename T>
struct Read<std::vector<T>> {
  static Result<std::vector<T>, JsonError> read(const Json& value) { return sequence(value, &Read<T>::read); }
};

template <typename T>
struct Read<std::optional<T>> {
  // null reads as absent.
  static Result<std::optional<T>, JsonError> read(const Json& value) {
    if (value.is_null()) return std::optional<T>{};
    return std::optional<T>{TRY(Read<T>::read(value))};
  }
};

template <typename T>
struct Read<std::map<std::string, T>> {
  static Result<std::map<std::string, T>, JsonError> read(const Json& value) {
    if (!value.is_object()) return fail(invalid_type(value, "a map"));
    std::map<std::string, T> out;
    for (const auto& [name, entry] : value.items()) out.insert_or_assign(name, TRY(Read<T>::read(entry)));
    return out;
  }
};

template <typename T>
requires detail::HasStaticRead<T>
struct Read<T> {
  static Result<T, JsonError> read(const Json& value) { return T::read(value); }
};

} // namespace serde

// The reason a tool call's arguments could not be read ("missing field `sql`", ...). A type of its
// own, so that a failure can never pass for a read value.
struct ArgumentError {
  std::string message;

  explicit ArgumentError(std::string text) : message(std::move(text)) {}
  explicit ArgumentError(const JsonError& error) : message(error.message) {}
  bool operator==(const ArgumentError&) const = default;
};

// How a record's reading failures are worded.
enum class Wording {
  // Our own records: "Point: missing field `name`", "Point.x: expected an integer, found a string".
  Named,
  // The desktop's chat records: "missing field `text`", "text: expected a string, found an integer",
  // "invalid type: an array, expected struct ImageContent".
  Keyed,
  // As serde words them (values are read with serde::Read): "missing field `sql`", "invalid type:
  // integer `5`, expected a string", "invalid type: string \"x\", expected struct ToolConfig".
  Serde,
  // Serde, with the field named after a fault of its value: "invalid type: integer `5`, expected a
  // string (field `sql`)".
  SerdeNamingField,
  // A desktop command's arguments, as the page's bridge words them (the record is named by the
  // command): "command open_url missing required key url", "invalid args `count` for command
  // `open_url`: expected an integer, found a string".
  Command,
};

// How many values the array form of a record must hold.
enum class Arity {
  // At most one per declared field; later fields may be left out ("Point: array form has 4
  // elements, expected at most 3").
  AtMost,
  // Exactly one per declared field, as serde counts: "invalid length 2, expected struct X with 3
  // elements", "invalid length 4, expected fewer elements in array".
  Exact,
  // Exactly one per declared field; any other length is "invalid length 4, expected struct X with 3
  // elements".
  ExactNamingRecord,
};

// Reads the fields of one record.
//
//   auto r = TRY(RecordReader::object(value, "Point"));
//   point.name = TRY(r.required<std::string>("name"));
//   point.port = TRY(r.optional<std::uint16_t>("port"));
//   point.index = TRY(r.required("index", &serde::usize));   // a value reader of the caller's choosing
class RecordReader {
 public:
  // `what` names the record in error texts ("Point" for Named; "struct Point" for the other wordings,
  // which say what was expected; the command's name for Command). `declared_fields` is the declared field order; it is
  // only needed when the array form is allowed.
  static Result<RecordReader, JsonError> object(const Json& value, std::string_view what,
                                                Wording wording = Wording::Named);
  static Result<RecordReader, JsonError> object_or_array(const Json& value, std::string_view what,
                                                         std::vector<std::string> declared_fields,
                                                         Wording wording = Wording::Named, Arity arity = Arity::AtMost);

  // Members given twice (noted by parse_json_noting_repeats) are refused when read ("event: duplicate
  // field `type`"); this record stands at `object_path` of that document.
  RecordReader noting_repeats(const RepeatedKeys& repeats, std::string object_path) const;

  bool has(std::string_view key) const;
  // The member's value, or nullptr; never checks for repeats.
  const Json* find(std::string_view key) const;
  // The member's value, or nullptr when it did not come; a member given twice is refused.
  Result<const Json*, JsonError> member(std::string_view key) const;

  // Reads a member that must be there, with the wording's reader for T or with `read`.
  template <typename T>
  Result<T, JsonError> required(std::string_view key) const {
    return required(key, [this](const Json& v) { return value_reader<T>(v); });
  }
  template <typename F>
  auto required(std::string_view key, F&& read) const -> decltype(read(std::declval<const Json&>())) {
    const Json* value = TRY(member(key));
    if (value == nullptr) return fail(missing(key));
    return annotate(read(*value), key);
  }

  // Absent key or null value: std::nullopt.
  template <typename T>
  Result<std::optional<T>, JsonError> optional(std::string_view key) const {
    return optional(key, [this](const Json& v) { return value_reader<T>(v); });
  }
  template <typename F>
  auto optional(std::string_view key, F&& read) const
      -> Result<std::optional<typename decltype(read(std::declval<const Json&>()))::ValueType>, JsonError> {
    using T = typename decltype(read(std::declval<const Json&>()))::ValueType;
    const Json* value = TRY(member(key));
    if (value == nullptr || value->is_null()) return std::optional<T>{};
    return std::optional<T>{TRY(annotate(read(*value), key))};
  }

  // Absent key or null value: the fallback.
  template <typename T>
  Result<T, JsonError> or_default(std::string_view key, T fallback) const {
    return or_default(
        key, [this](const Json& v) { return value_reader<T>(v); }, std::move(fallback));
  }
  template <typename F, typename T>
  Result<T, JsonError> or_default(std::string_view key, F&& read, T fallback) const {
    const Json* value = TRY(member(key));
    if (value == nullptr || value->is_null()) return fallback;
    return annotate(read(*value), key);
  }

  // Present key (null included, read as a value): the value; absent key: std::nullopt. With
  // first_missing() after it, for records whose faulty values are reported before missing fields.
  template <typename T>
  Result<std::optional<T>, JsonError> if_present(std::string_view key) const {
    const Json* value = TRY(member(key));
    if (value == nullptr) return std::optional<T>{};
    return std::optional<T>{TRY(annotate(value_reader<T>(*value), key))};
  }
  // Fails with the first declared field that did not come.
  Result<void, JsonError> all_present() const;

  // A member that is a record of its own, read by the same rules (repeats under "<path>/<key>");
  // `nullable` lets null stand for an absent member.
  Result<RecordReader, JsonError> record(std::string_view key, std::string what) const;
  Result<std::optional<RecordReader>, JsonError> optional_record(std::string_view key, std::string what,
                                                                 bool nullable) const;

  // A fault of this record's own, worded like the others ("Point: ..." when Named).
  JsonError error(std::string message) const;
  // A fault of one member's value, worded like the others ("Point.x: ..." when Named).
  JsonError field_error(std::string_view key, const JsonError& inner) const;

 private:
  RecordReader(const Json& value, std::string what, std::vector<std::string> declared, Wording wording)
      : value_(&value), what_(std::move(what)), declared_(std::move(declared)), wording_(wording) {}

  bool serde_worded() const { return wording_ == Wording::Serde || wording_ == Wording::SerdeNamingField; }
  // The wording's reader for T; a type only one of them reads (a map, say) is read by that one.
  template <typename T>
  Result<T, JsonError> value_reader(const Json& value) const {
    constexpr bool plain = requires {
      JsonRead<T>::read(std::declval<const Json&>());
    };
    constexpr bool serde_read = requires {
      serde::Read<T>::read(std::declval<const Json&>());
    };
    static_assert(plain || serde_read, "no JSON reader for this type");
    if constexpr (plain && serde_read) {
      if (serde_worded()) return serde::Read<T>::read(value);
      return read_json<T>(value);
    } else if constexpr (serde_read) {
      return serde::Read<T>::read(value);
    } else {
      return read_json<T>(value);
    }
  }
  JsonError missing(std::string_view key) const;
  template <typename T>
  Result<T, JsonError> annotate(Result<T, JsonError> result, std::string_view key) const {
    if (result) return result;
    return fail(field_error(key, result.error()));
  }

  const Json* value_;
  std::string what_;
  std::vector<std::string> declared_;
  Wording wording_;
  const RepeatedKeys* repeats_ = nullptr;
  std::string path_;
};

// A list whose items are read by `item`; a fault names the item's position ("[2]: ...").
template <typename F>
auto read_json_list(const Json& value, F&& item)
    -> Result<std::vector<typename decltype(item(value))::ValueType>, JsonError> {
  using T = typename decltype(item(value))::ValueType;
  if (!value.is_array()) return fail(JsonError{std::string("expected an array, found ") + json_type_name(value), {}});
  std::vector<T> out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto read = item(value[i]);
    if (!read) return fail(JsonError{"[" + std::to_string(i) + "]: " + read.error().message, {}});
    out.push_back(std::move(read).value());
  }
  return out;
}

template <typename T>
Result<std::vector<T>, JsonError> JsonRead<std::vector<T>>::read(const Json& value) {
  return read_json_list(value, &read_json<T>);
}

template <typename T>
Result<std::optional<T>, JsonError> JsonRead<std::optional<T>>::read(const Json& value) {
  if (value.is_null()) return std::optional<T>{};
  auto v = TRY(read_json<T>(value));
  return std::optional<T>{std::move(v)};
}

} // namespace corvella
