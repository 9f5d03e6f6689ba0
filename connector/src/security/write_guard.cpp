#include "security/write_guard.hpp"

#include "util/text.hpp"

namespace corvella::connector {

Result<WriteExpectation, JsonError> WriteExpectation::read(const Json& value) {
  // Repeated keys were already refused by the strict JSON reader that parsed the message.
  const auto r = TRY(RecordReader::object_or_array(value, "struct WriteExpectation",
                                                   {"kundennummer", "host", "database"}, Wording::Serde, Arity::Exact));
  WriteExpectation out;
  out.kundennummer = TRY(r.required<std::string>("kundennummer"));
  out.host = TRY(r.required<std::string>("host"));
  out.database = TRY(r.required<std::string>("database"));
  return out;
}

Result<std::optional<WriteExpectation>, JsonError> read_expectation_argument(const Json& arguments) {
  if (!arguments.is_object()) return std::optional<WriteExpectation>{};
  const auto r = TRY(RecordReader::object(arguments, "struct arguments", Wording::Serde));
  return r.optional<WriteExpectation>("expect");
}

Result<std::string, std::string> kundennummer_from_values(const std::vector<std::optional<std::string>>& values) {
  std::vector<std::string> usable;
  for (const auto& value : values) {
    if (value) usable.push_back(*value);
  }
  if (usable.empty()) return fail(std::string(kNoKundennummer));
  if (usable.size() > 1) return fail(std::string(kAmbiguousKundennummer));
  const std::string_view trimmed = trim_unicode(usable.front());
  if (trimmed.empty()) return fail(std::string(kNoKundennummer));
  return std::string(trimmed);
}

Result<void, std::string> guard_commit(bool commit, const std::optional<WriteExpectation>& expect,
                                       const IdentitySources& sources) {
  if (!commit) return {};
  if (!expect) return fail(std::string(kNoExpectation));
  auto kundennummer = sources.read_kundennummer();
  if (!kundennummer) return fail("could not read the practice identity before writing: " + kundennummer.error());
  const WriteTarget target = sources.current_target();
  if (*kundennummer != expect->kundennummer) return fail(std::string(kKundennummerChanged));
  if (target.host != expect->host || target.database != expect->database) return fail(std::string(kTargetChanged));
  return {};
}

} // namespace corvella::connector
