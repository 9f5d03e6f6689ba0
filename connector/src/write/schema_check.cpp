/*
 * Asks the PostgreSQL catalog whether the tables and columns an import relies on are present, and
 * words what is missing as an error that also lists what was found. validate_schema_for_import
 * picks the checks by operation name; a table's existence is tested before its columns are
 * compared, so a missing table gets its own message. TRY hands up a failed query or unreadable
 * value as an error too, so validation ends at the first problem.
 */
#include "write/schema_check.hpp"

#include <spdlog/spdlog.h>

#include "write/statements.hpp"

namespace corvella::connector {

namespace {

// Returns the wanted columns the table lacks, in the order of `wanted`; an empty answer means the
// check passed. `found_out` is overwritten with the columns present, sorted because they come from
// a std::set, and the callers use it only for the error text.
Result<std::vector<std::string>, WriteError> missing_columns(VireonConnection& connection, std::string_view table,
                                                             const std::vector<std::string>& wanted,
                                                             std::vector<std::string>& found_out) {
  auto found = TRY(get_table_columns(connection, table));
  found_out.assign(found.begin(), found.end());
  std::vector<std::string> missing;
  for (const auto& column : wanted) {
    if (found.count(column) == 0) missing.push_back(column);
  }
  return missing;
}

} // namespace

// An empty list gives []. Names are quoted but not escaped, so the result is for messages, not for
// parsing.
std::string list_notation(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "\"" + names[i] + "\"";
  }
  return out + "]";
}

Result<bool, QueryError> table_exists(VireonConnection& connection, std::string_view table) {
  auto rows = TRY(connection.query("SELECT 1 FROM pg_tables WHERE schemaname = 'public' AND tablename = $1",
                                   {PgParam::of_text(std::string(table))}));
  return !rows.rows.empty();
}

Result<std::set<std::string>, WriteError> get_table_columns(VireonConnection& connection, std::string_view table) {
  auto rows = TRY(connection.query("SELECT column_name FROM information_schema.columns WHERE table_name = $1",
                                   {PgParam::of_text(std::string(table))}));
  std::set<std::string> columns;
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    // A NULL name reads as nothing and is skipped, while a value that is not text ends the whole
    // lookup with an error.
    auto name = TRY(read_text(rows, i, 0));
    if (name) columns.insert(*name);
  }
  return columns;
}

Result<std::string, WriteError> list_public_tables(VireonConnection& connection, bool todo_only) {
  auto rows = TRY(connection.query(
      todo_only ? "SELECT tablename FROM pg_tables WHERE schemaname = 'public' AND tablename LIKE '%todo%' ORDER BY "
                  "tablename"
                : "SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY tablename"));
  std::string out;
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    auto name = TRY(read_text(rows, i, 0));
    if (!out.empty()) out += ", ";
    out += name.value_or("");
  }
  return out;
}

Result<void, WriteError> validate_schema_for_import(VireonConnection& connection, std::string_view operation) {
  spdlog::info("[SCHEMA] Validating schema for: {}", operation);
  if (operation == "terminart" || operation == "ressource") {
    if (!TRY(table_exists(connection, "terminart"))) {
      // The table list is queried only on this failure path; if that query fails, its own error is
      // returned in place of the SCHEMA ERROR.
      return fail(WriteError("SCHEMA ERROR: Table 'terminart' does not exist! Available tables: " +
                             TRY(list_public_tables(connection, false))));
    }
    std::vector<std::string> found;
    auto missing = TRY(
        missing_columns(connection, "terminart",
                        {"ident", "kuerzel", "bezeichnung", "farbe", "typ", "infotermin", "laenge", "visible"}, found));
    if (!missing.empty()) {
      return fail(WriteError("SCHEMA ERROR: terminart table missing columns: " + list_notation(missing) +
                             ". Available: " + list_notation(found)));
    }
    // These values are only logged and no value is rejected, but the query and each read must
    // succeed for the validation to pass. With typ 0 and 1 the log shows [0, 1].
    auto typs = TRY(connection.query("SELECT DISTINCT typ FROM terminart ORDER BY typ LIMIT 5"));
    std::string values = "[";
    for (std::size_t i = 0; i < typs.rows.size(); ++i) {
      if (i > 0) values += ", ";
      values += std::to_string(TRY(read_int32(typs, i, 0)));
    }
    spdlog::info("[SCHEMA] terminart.typ values found: {}", values + "]");
    return {};
  }
  if (operation == "todovorlage") {
    if (!TRY(table_exists(connection, "todovorlage"))) {
      return fail(WriteError("SCHEMA ERROR: Table 'todovorlage' does not exist! Available tables: " +
                             TRY(list_public_tables(connection, false))));
    }
    return {};
  }
  if (operation == "todo_link") {
    // Both tables must exist; the first one missing is reported and the second is then not looked
    // at.
    for (const char* table : {"todoketteneintrag", "terminart_todoketteneintrag"}) {
      if (!TRY(table_exists(connection, table))) {
        return fail(
            WriteError("SCHEMA ERROR: Table '" + std::string(table) +
                       "' does not exist! Available todo-related tables: " + TRY(list_public_tables(connection, true)) +
                       ". IMPORTANT: There is NO 'terminart_todovorlage' table - use 'todoketteneintrag' + "
                       "'terminart_todoketteneintrag' instead."));
      }
    }
    std::vector<std::string> found;
    auto missing = TRY(missing_columns(connection, "todoketteneintrag",
                                       {"ident", "listenposition", "removed", "todovorlage_ident"}, found));
    if (!missing.empty()) {
      return fail(WriteError("SCHEMA ERROR: todoketteneintrag missing columns: " + list_notation(missing) +
                             ". Available: " + list_notation(found)));
    }
    return {};
  }
  // An unlisted operation fails instead of passing unchecked, so a new import needs a branch of
  // its own above.
  return fail(WriteError("Unknown operation: " + std::string(operation)));
}

} // namespace corvella::connector
