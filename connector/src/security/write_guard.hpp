#pragma once

// The last check before a write tool commits: the practice the person approved (the WriteExpectation
// the approved call carries as `expect`) must still be the one the connector talks to, with the same
// customer number, host and database name.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"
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
  static Result<WriteExpectation, JsonError> read(const Json& value);

  bool operator==(const WriteExpectation&) const = default;
};

// The optional `expect` member of a write tool's arguments: absent and null both mean none.
Result<std::optional<WriteExpectation>, JsonError> read_expectation_argument(const Json& arguments);

// The customer number from the identity query's values (NULL or unreadable values given as nothing):
// exactly one usable value, trimmed of Unicode white space and not empty; otherwise "no_kundennummer"
// or "ambiguous_kundennummer".
Result<std::string, std::string> kundennummer_from_values(const std::vector<std::optional<std::string>>& values);

// Where the connector writes: its settings as they read now.
struct WriteTarget {
  std::string host;
  std::string database;
};

// What the guard reads, only when a commit is asked: the customer number (or the failure text) and
// the current target.
struct IdentitySources {
  std::function<Result<std::string, std::string>()> read_kundennummer;
  std::function<WriteTarget()> current_target;
};

// Succeeds at once when no commit is asked; otherwise refuses with "no_expectation", "could not read
// the practice identity before writing: {}", "kundennummer_changed" (checked first, compared byte for
// byte) or "target_changed" (host or database differ; the port is not compared).
Result<void, std::string> guard_commit(bool commit, const std::optional<WriteExpectation>& expect,
                                       const IdentitySources& sources);

} // namespace corvella::connector
