#pragma once

// The last check before a write tool commits: the practice the person approved (the WriteExpectation
// the approved call carries as `expect`) must still be the one the connector talks to, with the same
// customer number, host and database name.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/record.hpp"
#include "util/result.hpp"

namespace corvella::connector {

// Refusal codes, given to the application unchanged.
inline constexpr std::string_view kNoExpectation = "no_expectation";
inline constexpr std::string_view kKundennummerChanged = "kundennummer_changed";
inline constexpr std::string_view kTargetChanged = "target_changed";
inline constexpr std::string_view kNoKundennummer = "no_kundennummer";
inline constexpr std::string_view kAmbiguousKundennummer = "ambiguous_kundennummer";

// The fixed identity read: the practice's customer number.
inline constexpr std::string_view kKundennummerQuery =
    "SELECT wert FROM systemeinstellungelement WHERE bezeichner = 'kundennummer'";

struct WriteExpectation {
  std::string kundennummer;
  std::string host;
  std::string database;

  // An object with the three keys (exact, each once, each a string; other keys ignored) or an array of
  // exactly three strings in the order kundennummer, host, database.
  static constexpr auto json_fields() {
    using R = WriteExpectation;
    return record::describe<R>("struct WriteExpectation", Wording::Serde,
                               record::required("kundennummer", &R::kundennummer), record::required("host", &R::host),
                               record::required("database", &R::database))
        .or_array(Arity::Exact);
  }
  static Result<WriteExpectation, JsonError> read(const Json& value) { return record::read<WriteExpectation>(value); }

  bool operator==(const WriteExpectation&) const = default;
};

// The optional `expect` member of a write tool's arguments: absent and null both mean none.
Result<std::optional<WriteExpectation>, JsonError> read_expectation_argument(const Json& arguments);

// Why the practice's customer number could not be read. Its own type, so that a failed read can never
// pass for a customer number.
struct KundennummerError {
  enum class Kind {
    Missing,    // no usable value: "no_kundennummer"
    Ambiguous,  // more than one: "ambiguous_kundennummer"
    Unreadable, // the identity query failed
  };
  Kind kind = Kind::Missing;
  std::string query_error; // Unreadable only: the query's failure text

  // "no_kundennummer", "ambiguous_kundennummer" or the query's failure text.
  std::string text() const;
  bool operator==(const KundennummerError&) const = default;
};

// The customer number from the identity query's values (NULL or unreadable values given as nothing):
// exactly one usable value, trimmed of Unicode white space and not empty; otherwise Missing or
// Ambiguous.
Result<std::string, KundennummerError> kundennummer_from_values(const std::vector<std::optional<std::string>>& values);

// Where the connector writes: its settings as they read now.
struct WriteTarget {
  std::string host;
  std::string database;
};

// What the guard reads, only when a commit is asked: the customer number (or why it could not be read)
// and the current target.
struct IdentitySources {
  std::function<Result<std::string, KundennummerError>()> read_kundennummer;
  std::function<WriteTarget()> current_target;
};

// Why the guard refused a commit.
struct GuardRefusal {
  enum class Code {
    NoExpectation,       // "no_expectation"
    IdentityUnreadable,  // "could not read the practice identity before writing: {}"
    KundennummerChanged, // "kundennummer_changed"
    TargetChanged,       // "target_changed"
  };
  Code code = Code::NoExpectation;
  std::optional<KundennummerError> identity; // IdentityUnreadable only: why

  // The refusal as the write envelope shows it (the texts above).
  std::string text() const;
};

// Succeeds at once when no commit is asked; otherwise refuses when there is no expectation, the
// identity cannot be read, the customer number differs (checked first, compared byte for byte) or the
// target differs (host or database; the port is not compared).
Result<void, GuardRefusal> guard_commit(bool commit, const std::optional<WriteExpectation>& expect,
                                        const IdentitySources& sources);

} // namespace corvella::connector
