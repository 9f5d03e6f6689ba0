/*
 * Wraps a caller's import work in one database transaction whose ending depends on the dry-run
 * flag. run_import opens the transaction and cleans up after a failure; run_inner takes the lock,
 * calls the supplied work and ends the transaction. A rehearsal runs the same work as a real
 * import, so its report differs only in the flag and the last recorded statement.
 */
#include "import/import_frame.hpp"

#include <spdlog/spdlog.h>

#include "write/schema_check.hpp"
#include "write/statements.hpp"

namespace corvella::connector {

namespace {

Result<ImportResult, WriteError> run_inner(VireonConnection& connection, const ImportSpec& spec, bool dry_run) {
  ImportResult report;
  report.dry_run = dry_run;
  if (spec.before_lock) TRY(spec.before_lock(connection));
  record_statement(report.statements, spec.lock_sql, {});
  if (auto locked = run_transaction_statement(connection, spec.lock_sql); !locked) {
    return fail(WriteError("LOCK failed: " + locked.error().message));
  }
  // The work starts only once the lock is held, and it must leave the transaction open, because
  // the ROLLBACK or COMMIT below ends it.
  TRY(spec.work(connection, report));
  if (dry_run) {
    record_statement(report.statements, "ROLLBACK", {});
    if (auto done = run_transaction_statement(connection, "ROLLBACK"); !done) {
      return fail(WriteError("ROLLBACK failed: " + done.error().message));
    }
    spdlog::info("Dry run complete - rolled back {} {}", report.created, spec.noun);
  } else {
    record_statement(report.statements, "COMMIT", {});
    if (auto done = run_transaction_statement(connection, "COMMIT"); !done) {
      return fail(WriteError("COMMIT failed: " + done.error().message));
    }
    spdlog::info("Committed {} {}", report.created, spec.noun);
  }
  return report;
}

} // namespace

Result<ImportResult, WriteError> run_import(VireonConnection& connection, const ImportSpec& spec, bool dry_run) {
  TRY(validate_schema_for_import(connection, spec.operation));
  // End whatever an earlier call may have left open; its outcome does not matter.
  (void)connection.end_open_transaction(kTransactionStatementLimit);
  if (auto begun = run_transaction_statement(connection, "BEGIN"); !begun)
    return fail(WriteError("BEGIN failed: " + begun.error().message));
  auto report = run_inner(connection, spec, dry_run);
  // Errors from the closing COMMIT or ROLLBACK arrive here too. A failure of this second ROLLBACK
  // is only logged, so the caller still gets the error that stopped the import.
  if (!report) {
    if (auto rolled_back = run_transaction_statement(connection, "ROLLBACK"); !rolled_back) {
      spdlog::warn("ROLLBACK after a failed import also failed: {}", rolled_back.error().message);
    }
    return fail(std::move(report).error());
  }
  return report;
}

} // namespace corvella::connector
