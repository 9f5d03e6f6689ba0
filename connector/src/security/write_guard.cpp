#include "security/write_guard.hpp"

#include "util/text.hpp"

namespace corvella::connector {

namespace {

JsonError error(std::string message) {
  return JsonError{std::move(message), {}};
}

// How a value of the wrong kind is named in a reading failure.
std::string describe_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return "string " + value.dump();
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::null:
      return "null";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return json_type_name(value);
  }
}

Result<std::string, JsonError> read_text(const Json& value) {
  if (!value.is_string()) return fail(error("invalid type: " + describe_value(value) + ", expected a string"));
  return value.get<std::string>();
}

} // namespace

Result<WriteExpectation, JsonError> WriteExpectation::read(const Json& value) {
  if (value.is_array()) {
    if (value.size() < 3) {
      return fail(error("invalid length " + std::to_string(value.size()) +
                        ", expected struct WriteExpectation with 3 elements"));
    }
    if (value.size() > 3) {
      return fail(error("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array"));
    }
    WriteExpectation out;
    out.kundennummer = TRY(read_text(value[0]));
    out.host = TRY(read_text(value[1]));
    out.database = TRY(read_text(value[2]));
    return out;
  }
  if (!value.is_object()) {
    return fail(error("invalid type: " + describe_value(value) + ", expected struct WriteExpectation"));
  }
  // Repeated keys were already refused by the strict JSON reader that parsed the message.
  WriteExpectation out;
  for (const auto* key : {"kundennummer", "host", "database"}) {
    auto field = value.find(key);
    if (field == value.end()) return fail(error(std::string("missing field `") + key + "`"));
    auto text = read_text(*field);
    if (!text) return fail(text.error());
    std::string& target = std::string_view(key) == "kundennummer" ? out.kundennummer
                          : std::string_view(key) == "host"       ? out.host
                                                                  : out.database;
    target = std::move(text).value();
  }
  return out;
}

Result<std::optional<WriteExpectation>, JsonError> read_expectation_argument(const Json& arguments) {
  if (!arguments.is_object()) return std::optional<WriteExpectation>{};
  auto expect = arguments.find("expect");
  if (expect == arguments.end() || expect->is_null()) return std::optional<WriteExpectation>{};
  auto read = WriteExpectation::read(*expect);
  if (!read) return fail(read.error());
  return std::optional<WriteExpectation>{std::move(read).value()};
}

std::string KundennummerError::text() const {
  switch (kind) {
    case Kind::Missing:
      return std::string(kNoKundennummer);
    case Kind::Ambiguous:
      return std::string(kAmbiguousKundennummer);
    case Kind::Unreadable:
      break;
  }
  return query_error;
}

Result<std::string, KundennummerError> kundennummer_from_values(const std::vector<std::optional<std::string>>& values) {
  std::vector<std::string> usable;
  for (const auto& value : values) {
    if (value) usable.push_back(*value);
  }
  if (usable.empty()) return fail(KundennummerError{KundennummerError::Kind::Missing, {}});
  if (usable.size() > 1) return fail(KundennummerError{KundennummerError::Kind::Ambiguous, {}});
  const std::string_view trimmed = trim_unicode(usable.front());
  if (trimmed.empty()) return fail(KundennummerError{KundennummerError::Kind::Missing, {}});
  return std::string(trimmed);
}

std::string GuardRefusal::text() const {
  switch (code) {
    case Code::NoExpectation:
      return std::string(kNoExpectation);
    case Code::IdentityUnreadable:
      return "could not read the practice identity before writing: " + (identity ? identity->text() : std::string());
    case Code::KundennummerChanged:
      return std::string(kKundennummerChanged);
    case Code::TargetChanged:
      break;
  }
  return std::string(kTargetChanged);
}

Result<void, GuardRefusal> guard_commit(bool commit, const std::optional<WriteExpectation>& expect,
                                        const IdentitySources& sources) {
  if (!commit) return {};
  if (!expect) return fail(GuardRefusal{GuardRefusal::Code::NoExpectation, {}});
  auto kundennummer = sources.read_kundennummer();
  if (!kundennummer) {
    return fail(GuardRefusal{GuardRefusal::Code::IdentityUnreadable, std::move(kundennummer).error()});
  }
  const WriteTarget target = sources.current_target();
  if (*kundennummer != expect->kundennummer) return fail(GuardRefusal{GuardRefusal::Code::KundennummerChanged, {}});
  if (target.host != expect->host || target.database != expect->database) {
    return fail(GuardRefusal{GuardRefusal::Code::TargetChanged, {}});
  }
  return {};
}

} // namespace corvella::connector
