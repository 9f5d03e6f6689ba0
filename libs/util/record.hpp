#pragma once

// Records declared once. A record lists its fields a single time, in their declared order, each with its
// JSON key and what its absence means; record::read reads it with the one RecordReader and
// record::write writes it, both from that list. A key cannot differ between reading and writing, and a
// field cannot be added to one and forgotten in the other.
//
//   struct Member {
//     std::string user_id;
//     std::optional<std::string> full_name;
//     std::uint64_t index = 0;
//
//     static constexpr auto json_fields() {
//       using R = Member;
//       return record::describe<R>("struct Member", Wording::Serde,
//                                  record::required("user_id", &R::user_id),
//                                  record::nullable("full_name", &R::full_name),
//                                  record::required("index", &R::index).read_with(&serde::usize));
//     }
//     static Result<Member, JsonError> read(const Json& value) { return record::read<Member>(value); }
//     OrderedJson to_json() const { return record::write(*this); }
//   };
//
// Fields are read in declared order and the first fault is the answer, worded as the record's Wording
// words it. A value that is itself a record, a list or an optional is written with its own writer.
// Records whose reading or writing does more than map fields keep a hand-written read or to_json.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace corvella::record {

enum class Presence {
  // Must come; always written.
  Required,
  // A std::optional: absent or null reads as none; none is left out when written.
  Optional,
  // A std::optional: absent or null reads as none; none is written as null.
  Nullable,
  // Absent or null reads as the member's default value; always written.
  Defaulted,
  // Absent reads as the member's default value, a present value (null too) must read as the member's
  // type; always written.
  Omittable,
};

// One field: its key, its member and, where plain reading or writing will not do, its own value reader
// or writer. V is what a present JSON value reads as: the member's type, or the optional's value type.
template <typename T, typename M, Presence P, typename V>
struct Field {
  using Record = T;
  using Value = V;
  static constexpr Presence presence = P;

  std::string_view key;
  M T::*member;
  Result<V, JsonError> (*reader)(const Json&) = nullptr;
  OrderedJson (*writer)(const V&) = nullptr;

  constexpr Field read_with(Result<V, JsonError> (*read)(const Json&)) const {
    Field field = *this;
    field.reader = read;
    return field;
  }
  constexpr Field write_with(OrderedJson (*write)(const V&)) const {
    Field field = *this;
    field.writer = write;
    return field;
  }
};

template <typename T, typename M>
constexpr Field<T, M, Presence::Required, M> required(std::string_view key, M T::*member) {
  return {key, member};
}
template <typename T, typename V>
constexpr Field<T, std::optional<V>, Presence::Optional, V> optional(std::string_view key,
                                                                     std::optional<V> T::*member) {
  return {key, member};
}
template <typename T, typename V>
constexpr Field<T, std::optional<V>, Presence::Nullable, V> nullable(std::string_view key,
                                                                     std::optional<V> T::*member) {
  return {key, member};
}
template <typename T, typename M>
constexpr Field<T, M, Presence::Defaulted, M> defaulted(std::string_view key, M T::*member) {
  return {key, member};
}
template <typename T, typename M>
constexpr Field<T, M, Presence::Omittable, M> omittable(std::string_view key, M T::*member) {
  return {key, member};
}

// A record's description: the name its faults give it ("Point", "struct Point"), their wording, and its
// fields in declared order. With or_array, a JSON array holding the values in declared order reads too.
template <typename T, typename... F>
struct Description {
  std::string_view name;
  Wording wording;
  std::tuple<F...> fields;
  std::optional<Arity> array_form;

  constexpr Description or_array(Arity arity) const {
    Description description = *this;
    description.array_form = arity;
    return description;
  }
};

template <typename T, typename... F>
constexpr Description<T, F...> describe(std::string_view name, Wording wording, F... fields) {
  static_assert((std::is_same_v<typename F::Record, T> && ...), "every field is a member of the record");
  return {name, wording, std::tuple<F...>{fields...}, std::nullopt};
}

namespace detail {

template <typename V>
struct IsVector : std::false_type {};
template <typename E, typename A>
struct IsVector<std::vector<E, A>> : std::true_type {};
template <typename V>
struct IsOptional : std::false_type {};
template <typename E>
struct IsOptional<std::optional<E>> : std::true_type {};
template <typename V>
struct IsTextMap : std::false_type {};
template <typename E, typename C, typename A>
struct IsTextMap<std::map<std::string, E, C, A>> : std::true_type {};

// Whether a value has a reading of its own (JsonRead or serde::Read); a field of any other type needs its
// own reader.
template <typename V>
concept PlainlyReadable = requires(const Json& json) {
  JsonRead<V>::read(json);
}
|| requires(const Json& json) {
  serde::Read<V>::read(json);
};

// Whether write_value writes a value; a field of any other type needs its own writer.
template <typename V>
constexpr bool plainly_writable() {
  if constexpr (requires(const V& value) { value.to_json(); }) {
    return true;
  } else if constexpr (IsVector<V>::value || IsOptional<V>::value) {
    return plainly_writable<typename V::value_type>();
  } else if constexpr (IsTextMap<V>::value) {
    return plainly_writable<typename V::mapped_type>();
  } else {
    // Only values that are JSON values already: a struct or an enum has no plain form.
    return std::is_arithmetic_v<V> || std::is_same_v<V, std::string> || std::is_same_v<V, std::string_view> ||
           std::is_same_v<V, Json> || std::is_same_v<V, OrderedJson>;
  }
}

// Whether every field that has no plain reading (writing) has its own reader (writer); checked when
// the record is compiled, so a field cannot be left without one.
template <typename D>
constexpr bool readers_complete(const D& description) {
  return std::apply(
      [](const auto&... field) {
        return ((PlainlyReadable<typename std::remove_cvref_t<decltype(field)>::Value> || field.reader != nullptr) &&
                ...);
      },
      description.fields);
}
template <typename D>
constexpr bool writers_complete(const D& description) {
  return std::apply(
      [](const auto&... field) {
        return ((plainly_writable<typename std::remove_cvref_t<decltype(field)>::Value>() || field.writer != nullptr) &&
                ...);
      },
      description.fields);
}

template <typename T, typename F>
bool read_field(const RecordReader& reader, T& out, const F& field, std::optional<JsonError>& failure) {
  using V = typename F::Value;
  const auto store = [&](auto result) {
    if (!result) {
      failure = std::move(result).error();
      return false;
    }
    out.*field.member = std::move(result).value();
    return true;
  };
  if constexpr (!PlainlyReadable<V>) {
    // No reading of its own: the field's reader is the only one (a field declared without it fails here).
    static_assert(F::presence != Presence::Omittable, "an omittable field is read by its type's own reader");
    if constexpr (F::presence == Presence::Required) {
      return store(reader.required(field.key, field.reader));
    } else if constexpr (F::presence == Presence::Defaulted) {
      return store(reader.or_default(field.key, field.reader, std::move(out.*field.member)));
    } else {
      return store(reader.optional(field.key, field.reader));
    }
  } else if constexpr (F::presence == Presence::Required) {
    return field.reader ? store(reader.required(field.key, field.reader)) : store(reader.required<V>(field.key));
  } else if constexpr (F::presence == Presence::Defaulted) {
    auto fallback = std::move(out.*field.member);
    return field.reader ? store(reader.or_default(field.key, field.reader, std::move(fallback)))
                        : store(reader.or_default<V>(field.key, std::move(fallback)));
  } else if constexpr (F::presence == Presence::Omittable) {
    auto present = reader.if_present<V>(field.key);
    if (!present) {
      failure = std::move(present).error();
      return false;
    }
    if (present.value()) out.*field.member = std::move(*present.value());
    return true;
  } else {
    return field.reader ? store(reader.optional(field.key, field.reader)) : store(reader.optional<V>(field.key));
  }
}

template <typename D>
std::vector<std::string> keys_of(const D& description) {
  return std::apply([](const auto&... field) { return std::vector<std::string>{std::string(field.key)...}; },
                    description.fields);
}

} // namespace detail

// A value as written: a record by its own to_json, lists and optionals element by element, a map of
// texts as an object, anything else as the JSON value it converts to.
template <typename V>
OrderedJson write_value(const V& value) {
  if constexpr (requires { value.to_json(); }) {
    return value.to_json();
  } else if constexpr (detail::IsVector<V>::value) {
    OrderedJson out = OrderedJson::array();
    for (const auto& element : value) out.push_back(write_value(element));
    return out;
  } else if constexpr (detail::IsOptional<V>::value) {
    return value ? write_value(*value) : OrderedJson(nullptr);
  } else if constexpr (detail::IsTextMap<V>::value) {
    OrderedJson out = OrderedJson::object();
    for (const auto& [key, element] : value) out[key] = write_value(element);
    return out;
  } else {
    static_assert(detail::plainly_writable<V>(), "a value with no plain form needs the field's own writer");
    return OrderedJson(value);
  }
}

// The keys of T in declared order.
template <typename T>
std::vector<std::string> keys() {
  return detail::keys_of(T::json_fields());
}

// Reads the fields of T through a reader the caller opened: for a record read under another name or
// wording, or inside a larger one.
template <typename T>
Result<T, JsonError> read_fields(const RecordReader& reader) {
  static constexpr auto description = T::json_fields();
  static_assert(detail::readers_complete(description), "a field whose type has no reading needs read_with");
  T out{};
  std::optional<JsonError> failure;
  std::apply([&](const auto&... field) { (detail::read_field(reader, out, field, failure) && ...); },
             description.fields);
  if (failure) return fail(std::move(*failure));
  return out;
}

template <typename T>
Result<T, JsonError> read(const Json& value) {
  static constexpr auto description = T::json_fields();
  const auto reader =
      TRY(description.array_form ? RecordReader::object_or_array(value, description.name, detail::keys_of(description),
                                                                 description.wording, *description.array_form)
                                 : RecordReader::object(value, description.name, description.wording));
  return read_fields<T>(reader);
}

namespace detail {

// A present value of a field, with the field's own writer when it has one.
template <typename F>
OrderedJson write_present(const F& field, const typename F::Value& present) {
  if constexpr (plainly_writable<typename F::Value>()) {
    if (field.writer) return field.writer(present);
    return write_value(present);
  } else {
    return field.writer(present); // no plain form: the field's writer is the only one
  }
}

template <typename T, typename F>
void write_field(OrderedJson& out, const T& record, const F& field) {
  const auto& value = record.*field.member;
  if constexpr (F::presence == Presence::Optional) {
    if (value) out[std::string(field.key)] = write_present(field, *value);
  } else if constexpr (F::presence == Presence::Nullable) {
    out[std::string(field.key)] = value ? write_present(field, *value) : OrderedJson(nullptr);
  } else {
    out[std::string(field.key)] = write_present(field, value);
  }
}

} // namespace detail

template <typename T>
OrderedJson write(const T& record) {
  static constexpr auto description = T::json_fields();
  static_assert(detail::writers_complete(description), "a field whose type has no plain form needs write_with");
  OrderedJson out = OrderedJson::object();
  std::apply([&](const auto&... field) { (detail::write_field(out, record, field), ...); }, description.fields);
  return out;
}

// A tool call's arguments read as T; a fault is the ArgumentError the tool answers with.
template <typename T>
Result<T, ArgumentError> read_arguments(const Json& arguments) {
  auto read = record::read<T>(arguments);
  if (!read) return fail(ArgumentError(read.error()));
  return std::move(read).value();
}

} // namespace corvella::record
