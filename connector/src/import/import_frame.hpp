#pragma once

// The transaction frame of a configuration import: schema check, a discarding ROLLBACK and BEGIN,
// the recorded lock, the import's own work, and the recorded ROLLBACK (rehearsal) or COMMIT
// (approved call). Any failure from the lock on rolls the whole call back and discards the report.

#include <functional>
#include <string>
#include <string_view>

#include "db/connection.hpp"
#include "util/result.hpp"
#include "write/write_error.hpp"
#include "write/write_output.hpp"

namespace corvella::connector {

struct ImportSpec {
  std::string_view operation; // for the schema check
  std::string_view lock_sql;
  std::string_view noun; // in the log lines: "terminarten", "todo links", ...
  // Runs inside the transaction before the lock (not recorded); may abort the import.
  std::function<Result<void, WriteError>(VireonConnection&)> before_lock;
  // The import's own work on the report.
  std::function<Result<void, WriteError>(VireonConnection&, ImportResult&)> work;
};

Result<ImportResult, WriteError> run_import(VireonConnection& connection, const ImportSpec& spec, bool dry_run);

} // namespace corvella::connector
