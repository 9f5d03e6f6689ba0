/*
 * Shifts the stored version stamps inside one transaction and reports their values before and
 * after as JSON. invalidate_cache opens the transaction; inside_transaction reads, updates, reads
 * again and then ends it. The recorded steps share one statement list, which becomes part of the
 * report. version_text turns the raw column bytes into readable dates.
 */
#include "import/invalidate_cache.hpp"

#include <chrono>
#include <cstdio>

#include <spdlog/spdlog.h>

#include "write/statements.hpp"

namespace corvella::connector {

namespace {

// PostgreSQL's fixed type number for timestamp without time zone; a column of another type,
// timestamptz included, is shown as "unknown".
constexpr PgOid kTimestampOid = 1114;

Result<std::pair<std::string, std::string>, WriteError> read_versions(VireonConnection& connection,
                                                                      std::vector<PlannedStatement>& statements,
                                                                      std::string_view empty_text) {
  auto rows = TRY(query_recorded(connection, statements, kServerstatusSelect));
  // Both checks must pass before columns 0 and 1 of the first row are indexed below.
  if (rows.rows.empty() || rows.columns.size() < 2) return fail(WriteError(std::string(empty_text)));
  return std::pair{version_text(rows.columns[0], rows.rows[0].values[0]),
                   version_text(rows.columns[1], rows.rows[0].values[1])};
}

Result<OrderedJson, WriteError> inside_transaction(VireonConnection& connection, bool commit) {
  std::vector<PlannedStatement> statements;
  auto before = TRY(read_versions(connection, statements, "serverstatus table is empty"));
  TRY(execute_recorded(connection, statements, kServerstatusUpdate));
  // This read has to come before the final statement: the transaction sees its own update, so a
  // rehearsal can report the new stamps although they are then rolled back.
  auto after = TRY(read_versions(connection, statements, "serverstatus table is empty after update"));
  spdlog::info("Cache invalidated. schemaversion: {} -> {}, dataversion: {} -> {}", before.first, after.first,
               before.second, after.second);
  const char* final_statement = commit ? "COMMIT" : "ROLLBACK";
  record_statement(statements, final_statement, {});
  if (auto done = run_transaction_statement(connection, final_statement); !done) {
    return fail(WriteError(std::string(final_statement) + " failed: " + done.error().message));
  }
  OrderedJson report;
  report["success"] = true;
  report["committed"] = commit;
  report["schema_version_before"] = before.first;
  report["schema_version_after"] = after.first;
  report["data_version_before"] = before.second;
  report["data_version_after"] = after.second;
  report["statements"] = OrderedJson::array();
  for (const auto& statement : statements) report["statements"].push_back(statement.to_json());
  return report;
}

} // namespace

std::string version_text(const PgColumn& column, const std::optional<std::string>& value) {
  // Null values and values that are not exactly 8 bytes long stop here, so the loop below fills
  // the 64-bit integer exactly.
  if (column.type != kTimestampOid || !value || value->size() != 8) return "unknown";
  std::int64_t micros = 0;
  // The bytes come most significant first: a value ending in 01 00 after six zero bytes gives 256.
  // Shifting as unsigned keeps negative values, dates before 2000, free of signed overflow.
  for (unsigned char byte : *value)
    micros = static_cast<std::int64_t>((static_cast<std::uint64_t>(micros) << 8) | byte);
  // PostgreSQL counts microseconds from 2000-01-01 00:00:00; infinity is not a date.
  if (micros == INT64_MAX || micros == INT64_MIN) return "unknown";
  using namespace std::chrono;
  const sys_time<microseconds> at = sys_days{year{2000} / January / 1} + microseconds{micros};
  // Rounding down, not toward zero, keeps the time of day positive: -1 microsecond becomes
  // 1999-12-31 with 23:59:59.999999.
  const auto day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss time{at - day};
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02lld:%02lld:%02lld", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long long>(time.hours().count()), static_cast<long long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()));
  std::string out = buffer;
  const auto fraction = time.subseconds().count();
  if (fraction != 0) {
    // Whole milliseconds get three digits, anything finer six: 500000 gives ".500" and 1500 gives
    // ".001500".
    if (fraction % 1000 == 0) {
      std::snprintf(buffer, sizeof buffer, ".%03lld", static_cast<long long>(fraction / 1000));
    } else {
      std::snprintf(buffer, sizeof buffer, ".%06lld", static_cast<long long>(fraction));
    }
    out += buffer;
  }
  return out;
}

Result<OrderedJson, WriteError> invalidate_cache(VireonConnection& connection, bool commit) {
  spdlog::info("Invalidating Vireon client caches (commit={})...", commit);
  (void)connection.end_open_transaction(kTransactionStatementLimit);
  if (auto begun = run_transaction_statement(connection, "BEGIN"); !begun)
    return fail(WriteError("BEGIN failed: " + begun.error().message));
  auto report = inside_transaction(connection, commit);
  // On success the transaction has already ended, so only a failure needs this ROLLBACK; its own
  // result is dropped in favour of the first error.
  if (!report) (void)run_transaction_statement(connection, "ROLLBACK");
  return report;
}

} // namespace corvella::connector
