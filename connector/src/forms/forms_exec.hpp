#pragma once

// Carrying out one form import on the shared session, once the import tool has settled which form to
// write. An approved call is first checked against the practice the person approved. A rehearsal, and
// an approved call in offline mode, write the planned rows with the connector's own SQL in one
// transaction (rolled back for a rehearsal; committed, with the clients told to reload, for the approved
// call). An approved call in live mode only renders the change block for the acting user, to prove it
// can be rendered: the desktop program sends it to the practice server itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "forms/acting.hpp"
#include "security/write_guard.hpp"
#include "util/json.hpp"
#include "util/record.hpp"
#include "util/result.hpp"
#include "vireon_change/forms_plan.hpp"
#include "write/write_error.hpp"
#include "write/write_output.hpp"

namespace corvella::connector::forms {

inline constexpr std::string_view kWriteModeNotDeclared = "write_mode_not_declared";

// The report of one form write, in the write envelope's `result`.
struct FormWriteResult {
  bool dry_run = true;
  std::uint32_t created = 0; // 1 only when the form was committed
  std::uint32_t skipped = 0;
  std::vector<std::string> errors; // failures end the write instead
  std::vector<PlannedStatement> statements;
  bool clients_notified = false;
  std::optional<vireon::change::WriteTarget> target;

  // Keys in declaration order; `target` null when absent.
  static constexpr auto json_fields() {
    using R = FormWriteResult;
    return record::describe<R>("FormWriteResult", Wording::Named, record::required("dry_run", &R::dry_run),
                               record::required("created", &R::created), record::required("skipped", &R::skipped),
                               record::required("errors", &R::errors), record::required("statements", &R::statements),
                               record::required("clients_notified", &R::clients_notified),
                               record::nullable("target", &R::target));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

// The statements a transactional write ran and whether the clients were told to reload.
struct InnerWrite {
  std::vector<PlannedStatement> statements;
  bool clients_notified = false;
};

// The caller holds the session lock and has made sure the session is open. `dry_run` is true unless
// the call carries `commit`; `now_ms` (milliseconds since the Unix epoch) gives new idents and dates.
// The settings are read afresh from the environment.
Result<FormWriteResult, WriteError> write_form(VireonConnection& connection, const vireon::change::Spec& form,
                                               bool dry_run, const std::optional<WriteExpectation>& expect,
                                               std::uint64_t now_ms);

// The transactional part, after BEGIN: refuses a Kürzel a visible form already uses, runs the planned
// rows in order, then rolls back (rehearsal) or tells the clients to reload and commits.
Result<InnerWrite, WriteError> write_inner(VireonConnection& connection, const vireon::change::Spec& form,
                                           const std::vector<vireon::change::PlannedOp>& plan, bool dry_run);

// Whether a visible form type already uses the Kürzel, compared without regard to letter case, as the
// form reading tool finds forms.
Result<bool, QueryError> kuerzel_taken(VireonConnection& connection, std::string_view kuerzel);

// Bumps the server status version so the practice's clients reload, and records the statement.
Result<void, DbError> notify_clients(VireonConnection& connection, std::vector<PlannedStatement>& statements);

} // namespace corvella::connector::forms
