/*
 * Compares the practice a person approved with the one the connector reaches now, and refuses the
 * commit when customer number, host or database differ. read_expectation_argument() supplies the
 * approved side; guard_commit() gets the other through the callbacks in IdentitySources and stops
 * at the first check that fails. The text() methods turn a failure into the string to show.
 */
#include "security/write_guard.hpp"

#include "util/text.hpp"

namespace corvella::connector {

Result<std::optional<WriteExpectation>, JsonError> read_expectation_argument(const Json& arguments) {
  // Arguments that are not an object count as carrying no expectation rather than as an error;
  // guard_commit() then refuses a commit.
  if (!arguments.is_object()) return std::optional<WriteExpectation>{};
  const auto r = TRY(RecordReader::object(arguments, "struct arguments", Wording::Serde));
  return r.optional<WriteExpectation>("expect");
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
  // Counted before trimming and without comparing: two equal values, or one number and one blank,
  // are Ambiguous.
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
  // Returns before either callback runs, so a call without commit needs no readable identity.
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
