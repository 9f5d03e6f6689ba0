/*
 * Parses JSON strictly into nlohmann values, writes it back as text, and reads typed values out of
 * it with errors worded for the caller. parse_with drives nlohmann's SAX parser: TrackingIterator
 * records how far it has read in a pointer shared with DomSax, which passes events on to the DOM
 * builder and stops at a repeated key or too deep nesting. When repeats are noted instead, they
 * are stored under their object's path, and RecordReader later refuses a repeated member by
 * building the same path as it descends. Byte positions come from parsing; the typed readers work
 * on finished values and have none to give.
 */
#include "util/json.hpp"

#include <cmath>
#include <iterator>
#include <set>

#include <fmt/format.h>

#include "util/text.hpp"

namespace corvella {

namespace {

// nlohmann's text of a fault without its prefix ("[json.exception.parse_error.101] parse error at line
// 1, column 5: ") and without the token it stopped in ("; last read: '...'", "parsing '1e999'"): that
// token may be most of a caller's SQL, and the fault's texts end up in answers and log lines.
std::string reason_only(std::string what, const std::string& last_token) {
  // Syntax errors are cut to start at those words. Other faults lose just the bracketed prefix, so
  // an overflow on 1e999 ends up as "number overflow parsing" once the token is removed below.
  if (auto start = what.find("syntax error"); start != std::string::npos) {
    what.erase(0, start);
  } else if (auto bracket = what.find("] "); what.rfind("[json.exception.", 0) == 0 && bracket != std::string::npos) {
    what.erase(0, bracket + 2);
  }
  // The longer form goes first: the shorter one also matches inside it and would leave a dangling
  // "; last read:" behind.
  for (const std::string& echo : {"; last read: '" + last_token + "'", " '" + last_token + "'"}) {
    if (auto at = what.find(echo); at != std::string::npos) what.erase(at, echo.size());
  }
  return what;
}

// An input iterator over the text that remembers how far the parser has read, so that a fault found
// in a SAX callback (a repeated key) can be reported with its byte position.
class TrackingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  TrackingIterator(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}

  reference operator*() const { return *at_; }
  TrackingIterator& operator++() {
    ++at_;
    // The parser may copy the iterator, and the copies share this pointer. Moving it forward only
    // keeps the furthest point reached, even when an older copy is advanced later.
    if (furthest_ != nullptr && at_ > *furthest_) *furthest_ = at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  // Compares addresses alone, so the end iterator, which carries no tracking pointer, still
  // matches a tracked one that has reached the end.
  bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_ = nullptr;
  const char** furthest_ = nullptr;
};

// Builds the document like nlohmann's own DOM builder. A key that its object already has is refused,
// or, when `noted` is given, recorded there by the object's path and kept (its last value wins).
template <typename BasicJson>
class DomSax {
 public:
  using number_integer_t = typename BasicJson::number_integer_t;
  using number_unsigned_t = typename BasicJson::number_unsigned_t;
  using number_float_t = typename BasicJson::number_float_t;
  using string_t = typename BasicJson::string_t;
  using binary_t = typename BasicJson::binary_t;

  // The false turns off exceptions for parse errors in the DOM builder; faults are kept in `error`
  // instead. A null `noted` selects the strict mode, in which a repeated key ends the parse.
  DomSax(BasicJson& root, const char* begin, const char** furthest, RepeatedKeys* noted)
      : dom_(root, false), begin_(begin), furthest_(furthest), noted_(noted) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return dom_.number_float(v, s); }
  bool string(string_t& v) { return dom_.string(v); }
  bool binary(binary_t& v) { return dom_.binary(v); }
  // open runs first, so an object beyond the depth limit is refused before the builder creates it.
  bool start_object(std::size_t n) { return open(false) && dom_.start_object(n); }
  bool key(string_t& k) {
    Frame& frame = frames_.back();
    // The insert fails when the innermost object has already had this key. For {"a":1,"a":2} the
    // second "a" is either an error or a note with the empty path of the root, after which the
    // builder overwrites 1 with 2.
    if (!frame.keys.insert(k).second) {
      if (noted_ == nullptr) {
        // The parser has just read the key, so the position is the end of the repeated key and not
        // its start.
        error = JsonError{"repeated key \"" + k + "\"", static_cast<std::size_t>(*furthest_ - begin_)};
        return false;
      }
      noted_->add(frame.path, k);
    }
    // open needs this to name a container that follows as the key's value.
    if (noted_ != nullptr) last_key_ = k;
    return dom_.key(k);
  }
  bool end_object() {
    // Arrays push and pop frames too, so the back of frames_ is the innermost open container and
    // its size is the current depth.
    frames_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return open(true) && dom_.start_array(n); }
  bool end_array() {
    frames_.pop_back();
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& ex) {
    // nlohmann counts positions from 1 after the offending character; report a 0-based byte offset.
    error = JsonError{reason_only(ex.what(), last_token), position == 0 ? 0 : position - 1};
    // Returning false makes nlohmann stop; parse_with then takes the reason from `error`. A
    // position of 5 has become byte 4.
    return false;
  }

  // Set by the callback that stopped the parse, and empty as long as nothing was refused.
  std::optional<JsonError> error;

 private:
  // One open container. For an array `keys` stays empty, since key events come from objects alone.
  struct Frame {
    std::set<string_t> keys;
    std::string path; // kept only when repeats are noted
    bool is_array = false;
  };

  // False when the new array or object would nest deeper than kMaxJsonDepth.
  bool open(bool is_array) {
    // Tested before the push, so exactly kMaxJsonDepth levels are accepted and the next opening
    // bracket is refused.
    if (frames_.size() >= kMaxJsonDepth) {
      // The opening bracket is the last byte read, so one less than the furthest point is the
      // bracket's own offset.
      error = JsonError{fmt::format("nesting deeper than {} levels", kMaxJsonDepth),
                        static_cast<std::size_t>(*furthest_ - begin_) - 1};
      return false;
    }
    Frame frame;
    frame.is_array = is_array;
    // The root keeps an empty path. In {"a":{"b":[{"c":1}]}} the object under "a" gets "/a", the
    // array "/a/b" and the object inside it "/a/b/[]".
    if (noted_ != nullptr && !frames_.empty()) {
      const Frame& parent = frames_.back();
      // Objects inside arrays are never read by name, so they share one path.
      frame.path = parent.path + "/" + (parent.is_array ? std::string("[]") : last_key_);
    }
    frames_.push_back(std::move(frame));
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<BasicJson> dom_;
  std::vector<Frame> frames_;
  std::string last_key_;
  const char* begin_;
  // Points at a local variable of parse_with that the iterator advances, so this object must not
  // outlive that call.
  const char** furthest_;
  RepeatedKeys* noted_;
};

// Runs one parse and decides which fault to report. With `noted` null a repeated key fails;
// otherwise the repeats are collected there and the document is still returned.
template <typename BasicJson>
Result<BasicJson, JsonError> parse_with(std::string_view text, RepeatedKeys* noted) {
  BasicJson root;
  const char* begin = text.data();
  const char* furthest = begin;
  DomSax<BasicJson> sax(root, begin, &furthest, noted);
  TrackingIterator first(begin, &furthest);
  TrackingIterator last(begin + text.size(), nullptr);
  bool ok = false;
  try {
    // sax_parse is strict by default: anything but white space after the document is a fault.
    ok = BasicJson::sax_parse(first, last, &sax);
  } catch (const std::exception& ex) {
    return fail(JsonError{ex.what(), std::nullopt});
  }
  // nlohmann takes a NUL byte for the end of the input; a document is all of the text, so a NUL (never
  // valid outside a string, and raw control characters are not valid inside one) is a fault of its own,
  // also after a complete document.
  const std::size_t nul = text.find('\0');
  const auto nul_fault = [&] {
    return fail(JsonError{"syntax error - invalid character NUL; JSON text must not contain NUL bytes", nul});
  };
  if (!ok || sax.error) {
    if (sax.error) {
      // A fault at or after the first NUL follows from nlohmann ending its input there, so the NUL
      // is named as the cause. A fault before it stands on its own: in "{x" followed by a NUL, the
      // x is reported.
      if (nul != std::string_view::npos && sax.error->position && *sax.error->position >= nul) return nul_fault();
      return fail(*sax.error);
    }
    if (nul != std::string_view::npos) return nul_fault();
    return fail(JsonError{"invalid JSON", static_cast<std::size_t>(furthest - begin)});
  }
  // The parse can succeed up to the NUL: "1" followed by a NUL byte gives a complete document,
  // which is still refused.
  if (nul != std::string_view::npos) return nul_fault();
  return root;
}

} // namespace

std::string JsonError::to_string() const {
  // Gives for example "repeated key "a" at byte 10"; errors from the typed readers have no
  // position and show the message alone.
  if (position) return message + " at byte " + std::to_string(*position);
  return message;
}

Result<Json, JsonError> parse_json(std::string_view text) {
  return parse_with<Json>(text, nullptr);
}

Result<OrderedJson, JsonError> parse_ordered_json(std::string_view text) {
  return parse_with<OrderedJson>(text, nullptr);
}

void RepeatedKeys::add(std::string object_path, std::string key) {
  entries_.emplace(std::move(object_path), std::move(key));
}

// Matches the exact object, not those nested in it. The path must be spelled as the parser builds
// it: empty for the root, "/a" for the object under "a".
bool RepeatedKeys::contains(std::string_view object_path, std::string_view key) const {
  return entries_.contains(std::pair<std::string, std::string>(object_path, key));
}

namespace {
// The character after the prefix must be '/', so "/a/b" lies within "/a" but "/ab" does not. An
// empty object path is the root and holds every path. The index is in range because the path is
// longer than its prefix when it is read.
bool within(std::string_view path, std::string_view object_path) {
  return path.starts_with(object_path) &&
         (path.size() == object_path.size() || path[object_path.size()] == '/' || object_path.empty());
}
} // namespace

std::optional<RepeatedKey> RepeatedKeys::first_within(std::string_view object_path) const {
  for (const auto& [path, key] : entries_) {
    if (within(path, object_path)) return RepeatedKey{path, key};
  }
  return std::nullopt;
}

// The complement of first_within; with an empty object path it finds nothing, as every path lies
// within the root.
std::optional<RepeatedKey> RepeatedKeys::first_outside(std::string_view object_path) const {
  for (const auto& [path, key] : entries_) {
    if (!within(path, object_path)) return RepeatedKey{path, key};
  }
  return std::nullopt;
}

Result<NotedJson, JsonError> parse_json_noting_repeats(std::string_view text) {
  NotedJson noted;
  // The notes are filled while the value is built. On a parse error TRY returns early and the
  // notes collected so far are dropped.
  noted.value = TRY(parse_with<Json>(text, &noted.repeats));
  return noted;
}

std::string to_json_text(const Json& value) {
  // -1 writes everything on one line, false leaves non-ASCII characters unescaped, and the replace
  // handler puts U+FFFD where a string is not valid UTF-8; nlohmann's default would throw there.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string to_json_text(const OrderedJson& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Appends the text as a quoted JSON string, copying unescaped stretches in one piece. For a"b it
// copies a, writes the escaped quote, and copies b after the loop.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Enough for the two quotes and a text without escapes; escapes make the string grow further.
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t run = 0; // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Bytes from 0x80 up pass unchanged, so multi-byte UTF-8 characters stay whole.
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out.append(text, run, i - run);
    run = i + 1;
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
        break;
    }
  }
  // When the text ends in an escaped byte, run equals its size and this appends nothing.
  out.append(text, run, text.size() - run);
  out.push_back('"');
}

// The names carry their article because they are put straight after "found" or "invalid type:".
// nlohmann's signed and unsigned integers share one name.
const char* json_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "an integer";
    case Json::value_t::number_float:
      return "a number";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    default:
      return "an unsupported value";
  }
}

namespace {
JsonError wrong_type(const char* expected, const Json& value) {
  return JsonError{std::string("expected ") + expected + ", found " + json_type_name(value), std::nullopt};
}
} // namespace

Result<bool, JsonError> JsonRead<bool>::read(const Json& value) {
  // Nothing is converted: 1 and "true" are refused as booleans.
  if (!value.is_boolean()) return fail(wrong_type("a boolean", value));
  return value.get<bool>();
}

Result<std::string, JsonError> JsonRead<std::string>::read(const Json& value) {
  if (!value.is_string()) return fail(wrong_type("a string", value));
  return value.get<std::string>();
}

Result<double, JsonError> JsonRead<double>::read(const Json& value) {
  // is_number also holds for integers, so 3 is read as 3.0.
  if (!value.is_number()) return fail(wrong_type("a number", value));
  return value.get<double>();
}

Result<float, JsonError> JsonRead<float>::read(const Json& value) {
  if (!value.is_number()) return fail(wrong_type("a number", value));
  return static_cast<float>(value.get<double>());
}

Result<std::int64_t, JsonError> read_json_integer(const Json& value, std::int64_t min, std::int64_t max) {
  // The unsigned case goes first because is_number_integer is true for unsigned values as well,
  // and reading a large one as int64_t would wrap. The comparison is made unsigned for the same
  // reason: 18446744073709551615 is refused and not taken for -1.
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(max)) {
      return fail(JsonError{"integer " + std::to_string(v) + " out of range", std::nullopt});
    }
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v < min || v > max) return fail(JsonError{"integer " + std::to_string(v) + " out of range", std::nullopt});
    return v;
  }
  // A float ends here even when it is whole: 3.0 is not an integer.
  return fail(wrong_type("an integer", value));
}

Result<std::uint64_t, JsonError> read_json_unsigned(const Json& value, std::uint64_t max) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > max) return fail(JsonError{"integer " + std::to_string(v) + " out of range", std::nullopt});
    return v;
  }
  if (value.is_number_integer()) {
    // Values built in code hold non-negative numbers as signed integers; only a negative one is out of range.
    auto v = value.get<std::int64_t>();
    // The sign is tested before the cast, since -1 cast to uint64_t is the largest value and would
    // pass a max of that size.
    if (v < 0 || static_cast<std::uint64_t>(v) > max) {
      return fail(JsonError{"integer " + std::to_string(v) + " out of range", std::nullopt});
    }
    return static_cast<std::uint64_t>(v);
  }
  return fail(wrong_type("an unsigned integer", value));
}

// Names the kind and, for scalars, the value, as the serde texts below quote it: "integer `300`",
// but just "map" for an object.
std::string describe_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: {
      // A whole number keeps its decimal point, as a floating point number is shown.
      std::string number = fmt::format("{}", value.get<double>());
      // fmt writes 3.0 as "3", which becomes "3.0". An exponent is left alone, and so are inf and
      // nan, which the 'n' in the set catches.
      if (number.find_first_of(".eEn") == std::string::npos) number += ".0";
      return fmt::format("floating point `{}`", number);
    }
    case Json::value_t::string:
      return "string " + quoted_text(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

namespace serde {

// For a value of the wrong JSON kind, as in "invalid type: boolean `true`, expected a string".
JsonError invalid_type(const Json& value, std::string_view expected) {
  return JsonError{fmt::format("invalid type: {}, expected {}", describe_value(value), expected), std::nullopt};
}

// For the right kind with a value out of range: with the expectation "u8", 300 gives "invalid
// value: integer `300`, expected u8".
JsonError invalid_value(const Json& value, std::string_view expected) {
  return JsonError{fmt::format("invalid value: {}, expected {}", describe_value(value), expected), std::nullopt};
}

JsonError missing_field(std::string_view key) {
  return JsonError{fmt::format("missing field `{}`", key), std::nullopt};
}

JsonError duplicate_field(std::string_view key) {
  return JsonError{fmt::format("duplicate field `{}`", key), std::nullopt};
}

// Works like read_json_integer, but `name` becomes the expectation in the text, and a value out of
// range is told apart from a wrong kind.
Result<std::int64_t, JsonError> integer(const Json& value, std::int64_t min, std::int64_t max, std::string_view name) {
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(max)) return fail(invalid_value(value, name));
    return value.get<std::int64_t>();
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < min || v > max) return fail(invalid_value(value, name));
    return v;
  }
  return fail(invalid_type(value, name));
}

Result<std::uint64_t, JsonError> unsigned_integer(const Json& value, std::uint64_t max, std::string_view name) {
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > max) return fail(invalid_value(value, name));
    return value.get<std::uint64_t>();
  }
  if (value.is_number_integer()) {
    // Values built in code hold non-negative numbers as signed integers; only a negative one is out of range.
    const auto v = value.get<std::int64_t>();
    if (v < 0 || static_cast<std::uint64_t>(v) > max) return fail(invalid_value(value, name));
    return static_cast<std::uint64_t>(v);
  }
  return fail(invalid_type(value, name));
}

Result<std::uint64_t, JsonError> usize(const Json& value) {
  // The limit is the whole uint64_t range, so just negative numbers and non-integers are refused.
  return unsigned_integer(value, std::numeric_limits<std::uint64_t>::max(), "usize");
}

Result<bool, JsonError> Read<bool>::read(const Json& value) {
  if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Result<std::string, JsonError> Read<std::string>::read(const Json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<double, JsonError> Read<double>::read(const Json& value) {
  if (!value.is_number()) return fail(invalid_type(value, "f64"));
  return value.get<double>();
}

Result<float, JsonError> Read<float>::read(const Json& value) {
  if (!value.is_number()) return fail(invalid_type(value, "f32"));
  return static_cast<float>(value.get<double>());
}

// Accepts a name as a plain string or as an object with that single key and a null value, so "a"
// and {"a":null} are the same. Returns the index of the name in `texts`, which ties the result to
// the order of that list.
Result<std::size_t, JsonError> unit_variant(const Json& value, std::span<const std::string_view> texts) {
  const Json* name = &value;
  Json key;
  if (value.is_object()) {
    if (value.size() != 1 || !value.begin().value().is_null()) return fail(invalid_type(value, "unit variant"));
    // The key is copied into a local Json so that `name` can point at a string value in both
    // forms; the copy must live as long as `text` is used.
    key = value.begin().key();
    name = &key;
  }
  if (!name->is_string()) return fail(invalid_type(value, "string or map"));
  const auto& text = name->get_ref<const std::string&>();
  std::string expected;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (text == texts[i]) return i;
    // The list grows while searching and is complete only when nothing matched: for a and b, the
    // text "c" gives "unknown variant `c`, expected one of `a`, `b`".
    expected += (i == 0 ? "`" : ", `") + std::string(texts[i]) + "`";
  }
  return fail(JsonError{"unknown variant `" + text + "`, expected one of " + expected, std::nullopt});
}

} // namespace serde

namespace {

// A record of the wrong JSON kind, as the wording says it; `kinds` is what Named texts expect.
JsonError wrong_kind(const Json& value, std::string_view what, Wording wording, std::string_view kinds) {
  // Named and Keyed texts give the JSON kind alone; the others go through serde and quote a
  // scalar's value too.
  switch (wording) {
    case Wording::Named:
      return JsonError{fmt::format("{}: expected {}, found {}", what, kinds, json_type_name(value)), std::nullopt};
    case Wording::Keyed:
      return JsonError{fmt::format("invalid type: {}, expected {}", json_type_name(value), what), std::nullopt};
    default:
      return serde::invalid_type(value, what);
  }
}

std::string elements(std::size_t count) {
  return fmt::format("{} element{}", count, count == 1 ? "" : "s");
}

} // namespace

Result<RecordReader, JsonError> RecordReader::object(const Json& value, std::string_view what, Wording wording) {
  if (!value.is_object()) return fail(wrong_kind(value, what, wording, "an object"));
  return RecordReader(value, std::string(what), {}, wording);
}

// Reads a record written as an object or as an array whose elements stand for declared_fields in
// order. Reordering that list therefore changes what an array means. Arity applies to arrays only;
// an object is returned without a check for missing fields.
Result<RecordReader, JsonError> RecordReader::object_or_array(const Json& value, std::string_view what,
                                                              std::vector<std::string> declared_fields, Wording wording,
                                                              Arity arity) {
  // Built before the checks so that its error method can word the length faults.
  RecordReader reader(value, std::string(what), std::move(declared_fields), wording);
  if (value.is_object()) return reader;
  if (!value.is_array()) return fail(wrong_kind(value, what, wording, "an object or an array"));
  const std::size_t given = value.size();
  const std::size_t declared = reader.declared_.size();
  switch (arity) {
    // A shorter array is accepted, and find reports the fields past its end as absent.
    case Arity::AtMost:
      if (given > declared) {
        return fail(reader.error(fmt::format("array form has {} elements, expected at most {}", given, declared)));
      }
      break;
    // With two fields declared, one element gives "invalid length 1, expected ... with 2
    // elements", while three give "invalid length 3, expected fewer elements in array".
    case Arity::Exact:
      if (given < declared) {
        return fail(
            reader.error(fmt::format("invalid length {}, expected {} with {}", given, what, elements(declared))));
      }
      if (given > declared) {
        return fail(reader.error(fmt::format("invalid length {}, expected fewer elements in array", given)));
      }
      break;
    // Too few and too many elements share one text here, which names the record.
    case Arity::ExactNamingRecord:
      if (given != declared) {
        return fail(
            reader.error(fmt::format("invalid length {}, expected {} with {}", given, what, elements(declared))));
      }
      break;
  }
  return reader;
}

// Returns a copy that refuses repeated members. `repeats` is kept by pointer and passed on to
// child readers, so it must outlive them all; object_path is where this record sits in the parsed
// document.
RecordReader RecordReader::noting_repeats(const RepeatedKeys& repeats, std::string object_path) const {
  RecordReader noted = *this;
  noted.repeats_ = &repeats;
  noted.path_ = std::move(object_path);
  return noted;
}

// In an array the key's place in the declared list is the element's index, and an undeclared key
// is absent. nullptr means absent, while an explicit null gives a pointer to it. The pointer leads
// into the document and is good only as long as that is.
const Json* RecordReader::find(std::string_view key) const {
  if (value_->is_array()) {
    for (std::size_t i = 0; i < declared_.size(); ++i) {
      if (declared_[i] == key) return i < value_->size() ? &(*value_)[i] : nullptr;
    }
    return nullptr;
  }
  auto it = value_->find(key);
  if (it == value_->end()) return nullptr;
  return &*it;
}

// An explicit null counts as present, and a repeated key is not reported here; member does that.
bool RecordReader::has(std::string_view key) const {
  return find(key) != nullptr;
}

// Repeats are checked before the lookup, because the document holds just the last value and would
// hide the earlier one. Without noting_repeats nothing is checked.
Result<const Json*, JsonError> RecordReader::member(std::string_view key) const {
  if (repeats_ != nullptr && repeats_->contains(path_, key)) {
    if (serde_worded() || wording_ == Wording::Keyed) return fail(serde::duplicate_field(key));
    return fail(error(fmt::format("duplicate field `{}`", key)));
  }
  return find(key);
}

Result<void, JsonError> RecordReader::all_present() const {
  // Reports the first missing field in declared order. A reader made by object has no declared
  // fields, so it passes.
  for (const auto& key : declared_) {
    if (find(key) == nullptr) return fail(missing(key));
  }
  return {};
}

Result<RecordReader, JsonError> RecordReader::record(std::string_view key, std::string what) const {
  // With nullable false a null is a wrong kind, so an empty result can only mean that the key is
  // absent.
  auto child = TRY(optional_record(key, std::move(what), false));
  if (!child) return fail(missing(key));
  return std::move(*child);
}

Result<std::optional<RecordReader>, JsonError> RecordReader::optional_record(std::string_view key, std::string what,
                                                                             bool nullable) const {
  const Json* value = TRY(member(key));
  // When nullable, null and an absent key give the same empty result.
  if (value == nullptr || (nullable && value->is_null())) return std::optional<RecordReader>{};
  if (!value->is_object()) {
    // field_error already puts "record.key: " in front, so the Named text leaves out `what`.
    if (wording_ == Wording::Named) {
      return fail(field_error(key, JsonError{fmt::format("expected an object, found {}", json_type_name(*value)), {}}));
    }
    return fail(field_error(key, wrong_kind(*value, what, wording_, "an object")));
  }
  RecordReader child(*value, std::move(what), {}, wording_);
  child.repeats_ = repeats_;
  // Must be spelled as DomSax::open spells paths, or contains would find no repeats in the child.
  child.path_ = path_ + "/" + std::string(key);
  return std::optional<RecordReader>{std::move(child)};
}

JsonError RecordReader::error(std::string message) const {
  if (wording_ == Wording::Named) return JsonError{what_ + ": " + message, std::nullopt};
  return JsonError{std::move(message), std::nullopt};
}

JsonError RecordReader::missing(std::string_view key) const {
  if (wording_ == Wording::Named) return error(fmt::format("missing field `{}`", key));
  // error adds no prefix in the Command wording, so the command's name goes into the text itself.
  if (wording_ == Wording::Command) return error(fmt::format("command {} missing required key {}", what_, key));
  return serde::missing_field(key);
}

// Adds where the fault is to an inner error and keeps its position. With Named, "expected a
// string" under key b of record a becomes "a.b: expected a string"; Serde returns the inner error
// unchanged, without the key.
JsonError RecordReader::field_error(std::string_view key, const JsonError& inner) const {
  switch (wording_) {
    case Wording::Named:
      return JsonError{what_ + "." + std::string(key) + ": " + inner.message, inner.position};
    case Wording::Keyed:
      return JsonError{std::string(key) + ": " + inner.message, inner.position};
    case Wording::Serde:
      return inner;
    case Wording::SerdeNamingField:
      return JsonError{fmt::format("{} (field `{}`)", inner.message, key), inner.position};
    case Wording::Command:
      return JsonError{fmt::format("invalid args `{}` for command `{}`: {}", key, what_, inner.message),
                       inner.position};
  }
  return inner;
}

} // namespace corvella
