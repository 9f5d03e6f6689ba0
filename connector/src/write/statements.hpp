#pragma once

// Running and recording the statements of a write: every statement a write runs inside its
// transaction is recorded (before it runs) so the report shows exactly what was sent; the
// transaction statements themselves go straight to the client.

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "db/rows.hpp"
#include "util/result.hpp"
#include "write/write_output.hpp"

namespace corvella::connector {

// The limit of BEGIN, LOCK, COMMIT and ROLLBACK: a lock held elsewhere never blocks a call forever.
inline constexpr std::chrono::milliseconds kTransactionStatementLimit{30'000};

void record_statement(std::vector<PlannedStatement>& statements, std::string_view sql,
                      const std::vector<PgParam>& params);

// Records, then runs the statement with the session's statement limit; rows affected or the
// session's failure.
Result<std::uint64_t, QueryError> execute_recorded(VireonConnection& connection,
                                                   std::vector<PlannedStatement>& statements, std::string_view sql,
                                                   const std::vector<PgParam>& params = {});

// Records, then reads.
Result<PgRows, QueryError> query_recorded(VireonConnection& connection, std::vector<PlannedStatement>& statements,
                                          std::string_view sql, const std::vector<PgParam>& params = {});

// BEGIN, LOCK, COMMIT, ROLLBACK: sent with the simple protocol; the client's failure (its `message`
// is the text the callers show).
Result<void, DbError> run_transaction_statement(VireonConnection& connection, std::string_view sql);

// A column value that could not be read back.
struct ColumnError {
  std::size_t column = 0;
  std::string reason;

  // "error retrieving column {column}: {reason}"
  std::string text() const;
};

// Column values read back from rows; a value of another type is a ColumnError.
Result<std::int64_t, ColumnError> read_int64(const PgRows& rows, std::size_t row, std::size_t column);
Result<std::int32_t, ColumnError> read_int32(const PgRows& rows, std::size_t row, std::size_t column);
// NULL reads as nothing.
Result<std::optional<std::string>, ColumnError> read_text(const PgRows& rows, std::size_t row, std::size_t column);

} // namespace corvella::connector
