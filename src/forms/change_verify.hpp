#pragma once

// Judging a live write by the practice's own record of changes. A send's answer proves nothing: a
// request that ran out of time may have committed, and a refusal does not prove that nothing was
// written. So before the send the highest revision of the practice's table `change` is read (the
// baseline, on the practice the person approved), and after it every row this client wrote since is
// read back and turned, with the send's status and the rows the block should leave, into one Outcome.
//
// Each read is a short session of its own to the practice database (never through the connector),
// with the connection's transport mode; each of its queries runs under a statement_timeout, so a
// locked or stalled table ends the read at its limit instead of holding the live write.
//
//   auto baseline = baseline_revision(inputs, "100234");      // revision, or a verify_* code
//   auto rows = read_back_ours(inputs, *baseline, actor.client_id);
//   Outcome verdict = verdict_complete(status, rows, expected_rows(block));

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "connections/launch_settings.hpp"
#include "connections/probe.hpp"
#include "forms/change_send.hpp"
#include "util/json.hpp"
#include "util/record.hpp"
#include "util/result.hpp"

namespace corvella::forms {

namespace verify_code {
inline constexpr std::string_view kNoBaseline = "verify_no_baseline";
inline constexpr std::string_view kPracticeUnconfirmed = "verify_practice_unconfirmed";
inline constexpr std::string_view kPracticeChanged = "verify_practice_changed";
} // namespace verify_code

inline constexpr std::string_view kBaselineQuery = "SELECT COALESCE(MAX(revision), 0)::bigint FROM change";
inline constexpr std::string_view kReadBackQuery =
    "SELECT dtype, entitytype, entityid::bigint FROM change WHERE revision > $1 AND clientid = $2 AND dtype IN "
    "('Create', 'Update') ORDER BY revision";

struct VerifyLimits {
  // The connect, as the connection test bounds it.
  connections::ProbeLimits connect;
  // The server's statement_timeout for every query of a read.
  std::chrono::milliseconds statement{10'000};
  // How much longer this side waits for an answer before it gives the session up (a server that
  // stopped answering altogether).
  std::chrono::milliseconds answer_grace{1'000};
};

// One row read back: its entity class and the ident the practice gave the entity.
struct Created {
  std::string entity_type;
  std::int64_t ident = 0;
  bool operator==(const Created&) const = default;
};

// Everything of this client written after the baseline, in revision order.
struct Recovered {
  std::vector<Created> created; // dtype exactly "Create"
  std::vector<Created> updated; // every other row read ("Update")
  bool operator==(const Recovered&) const = default;
};

// The rows could not be read back; whatever was read is dropped.
struct ReadBackFailure {
  bool operator==(const ReadBackFailure&) const = default;
};
using ReadBack = Result<Recovered, ReadBackFailure>;

// Rows per entity type, ordered by the type's bytes.
struct Counts {
  std::map<std::string, std::uint64_t> created;
  std::map<std::string, std::uint64_t> updated;
  bool operator==(const Counts&) const = default;
};

enum class ChangeKind { Create, Update };
std::string_view to_text(ChangeKind kind); // "Create", "Update"
OrderedJson write_change_kind(const ChangeKind& kind);

struct CountMismatch {
  ChangeKind kind = ChangeKind::Create;
  std::string entity_type;
  std::uint64_t expected = 0;
  std::uint64_t found = 0;

  static constexpr auto json_fields() {
    using R = CountMismatch;
    return record::describe<R>("struct CountMismatch", Wording::Serde,
                               record::required("kind", &R::kind).write_with(&write_change_kind),
                               record::required("entity_type", &R::entity_type),
                               record::required("expected", &R::expected), record::required("found", &R::found));
  }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const CountMismatch&) const = default;
};

namespace outcome {
// Exactly one form of this client was created, and every count matches.
struct Landed {
  std::int64_t ident = 0;
  bool operator==(const Landed&) const = default;
};
// The server accepted the block yet no form of this client was created; or rows of this client were
// read back without any form (then with the send's status, when one came).
struct WroteButNotFound {
  std::optional<std::uint16_t> status;
  bool operator==(const WroteButNotFound&) const = default;
};
// The server refused the block and nothing of this client was written.
struct RefusedNothingWritten {
  std::uint16_t status = 0;
  bool operator==(const RefusedNothingWritten&) const = default;
};
// The server refused the block, yet exactly one form of this client was created.
struct WroteDespiteRefusal {
  std::int64_t ident = 0;
  std::uint16_t status = 0;
  bool operator==(const WroteDespiteRefusal&) const = default;
};
struct ReadBackFailed {
  bool operator==(const ReadBackFailed&) const = default;
};
// More than one form of this client since the baseline, in revision order.
struct ManyOfOurs {
  std::vector<std::int64_t> idents;
  bool operator==(const ManyOfOurs&) const = default;
};
// No answer to the send, and nothing of this client was written.
struct NoResponse {
  bool operator==(const NoResponse&) const = default;
};
// One form was created, but some entity types have other counts than the block implied.
struct Incomplete {
  std::vector<CountMismatch> mismatches;
  std::int64_t ident = 0;
  bool operator==(const Incomplete&) const = default;
};
} // namespace outcome

using Outcome = std::variant<outcome::Landed, outcome::WroteButNotFound, outcome::RefusedNothingWritten,
                             outcome::WroteDespiteRefusal, outcome::ReadBackFailed, outcome::ManyOfOurs,
                             outcome::NoResponse, outcome::Incomplete>;

// "live_landed", "verify_wrote_but_not_found", ..., "verify_incomplete".
std::string_view outcome_code(const Outcome& outcome);

// The highest revision of `change` (0 for an empty table) on the practice whose customer number is
// `expected_kundennummer`. Codes: verify_no_baseline (bad transport word, no connection, no value),
// confirm_practice's codes. A failure to reach the practice is logged (without the inputs).
Result<std::int64_t, LiveCode> baseline_revision(const connections::SidecarEnvInputs& inputs,
                                                 std::string_view expected_kundennummer,
                                                 const VerifyLimits& limits = {});

// None when `found` is the expected practice (both trimmed, then byte for byte); verify_practice_unconfirmed
// when the expected number is blank or the practice's could not be read; else verify_practice_changed.
std::optional<LiveCode> confirm_practice(std::string_view expected, const std::optional<std::string>& found);

// Every "Create" and "Update" row of `client_id` after `baseline`, on a new session.
ReadBack read_back_ours(const connections::SidecarEnvInputs& inputs, std::int64_t baseline, std::string_view client_id,
                        const VerifyLimits& limits = {});

Counts counts(const Recovered& recovered);

// One mismatch per entity type of either map (ascending) whose counts differ, a missing type counting 0.
std::vector<CountMismatch> differences(const std::map<std::string, std::uint64_t>& expected,
                                       const std::map<std::string, std::uint64_t>& found, ChangeKind kind);

// The verdict from the form rows ("Formulartyp" creations) and the send's status; the counts are not
// compared. "Nothing written" is judged on every row of this client: a row without a form is not
// nothing.
Outcome verdict_recovered(std::optional<std::uint16_t> status, const ReadBack& read_back);

// verdict_recovered, and for a landed form the counts: any difference makes it Incomplete.
Outcome verdict_complete(std::optional<std::uint16_t> status, const ReadBack& read_back, const Counts& expected);

} // namespace corvella::forms
