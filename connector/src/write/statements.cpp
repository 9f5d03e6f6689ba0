/*
 * Runs a write's statements while keeping a printable copy of each, and reads typed values back
 * out of the rows. The recorded calls append to the caller's list and then pass the same SQL and
 * parameters to the connection, so list order is sending order. The read functions share value_at,
 * which checks the indices and converts the raw column to JSON; each then accepts only the JSON
 * type and range it promises and otherwise returns a ColumnError.
 */
#include "write/statements.hpp"

#include <limits>

#include "db/row_value.hpp"

namespace corvella::connector {

namespace {

ColumnError column_error(std::size_t column, std::string_view reason) {
  return ColumnError{column, std::string(reason)};
}

Result<Json, ColumnError> value_at(const PgRows& rows, std::size_t row, std::size_t column) {
  // The row's own value count is checked besides the column list, so a row shorter than its header
  // gives an error instead of a read past its end. A row index out of range gets the same "no such
  // column" text.
  if (row >= rows.rows.size() || column >= rows.columns.size() || column >= rows.rows[row].values.size()) {
    return fail(column_error(column, "no such column"));
  }
  return column_value_to_json(rows.columns[column], rows.rows[row].values[column]);
}

} // namespace

// The column number counts from zero: a bad first column gives "error retrieving column 0:
// expected text".
std::string ColumnError::text() const {
  return "error retrieving column " + std::to_string(column) + ": " + reason;
}

void record_statement(std::vector<PlannedStatement>& statements, std::string_view sql,
                      const std::vector<PgParam>& params) {
  PlannedStatement statement{std::string(sql), {}};
  statement.params.reserve(params.size());
  for (const auto& param : params) statement.params.push_back(debug_rendering(param));
  statements.push_back(std::move(statement));
}

Result<std::uint64_t, QueryError> execute_recorded(VireonConnection& connection,
                                                   std::vector<PlannedStatement>& statements, std::string_view sql,
                                                   const std::vector<PgParam>& params) {
  // Recording comes first, so a statement that fails is still in the list.
  record_statement(statements, sql, params);
  return connection.execute(sql, params);
}

Result<PgRows, QueryError> query_recorded(VireonConnection& connection, std::vector<PlannedStatement>& statements,
                                          std::string_view sql, const std::vector<PgParam>& params) {
  record_statement(statements, sql, params);
  return connection.query(sql, params);
}

Result<void, DbError> run_transaction_statement(VireonConnection& connection, std::string_view sql) {
  auto ran = connection.run_simple(sql, kTransactionStatementLimit);
  if (!ran) return fail(std::move(ran).error());
  return {};
}

Result<std::int64_t, ColumnError> read_int64(const PgRows& rows, std::size_t row, std::size_t column) {
  auto value = TRY(value_at(rows, row, column));
  if (!value.is_number_integer()) return fail(column_error(column, "expected a 64-bit integer"));
  // The JSON library counts unsigned numbers as integers too. 9223372036854775808 is one above the
  // signed maximum and would turn negative in the conversion below, so it is refused here.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) {
    return fail(column_error(column, "expected a 64-bit integer"));
  }
  return value.get<std::int64_t>();
}

Result<std::int32_t, ColumnError> read_int32(const PgRows& rows, std::size_t row, std::size_t column) {
  auto value = TRY(value_at(rows, row, column));
  if (!value.is_number_integer()) return fail(column_error(column, "expected a 32-bit integer"));
  // Unsigned values are capped at the 64-bit signed maximum before the cast, so they still fail
  // the range check. Without the cap 18446744073709551615 would become -1 and pass as a valid
  // 32-bit value.
  const auto wide = value.is_number_unsigned()
                        ? static_cast<std::int64_t>(std::min<std::uint64_t>(value.get<std::uint64_t>(),
                                                                            std::numeric_limits<std::int64_t>::max()))
                        : value.get<std::int64_t>();
  if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max()) {
    return fail(column_error(column, "value out of range for a 32-bit integer"));
  }
  return static_cast<std::int32_t>(wide);
}

Result<std::optional<std::string>, ColumnError> read_text(const PgRows& rows, std::size_t row, std::size_t column) {
  auto value = TRY(value_at(rows, row, column));
  // value_at has already checked both indices, so the direct lookup of the raw value below stays
  // in bounds.
  if (value.is_null()) {
    // A NULL, or a value this reader could not decode: tell them apart by the raw value.
    if (!rows.rows[row].values[column]) return std::optional<std::string>{};
    return fail(column_error(column, "expected text"));
  }
  if (!value.is_string()) return fail(column_error(column, "expected text"));
  return std::optional<std::string>{value.get<std::string>()};
}

} // namespace corvella::connector
