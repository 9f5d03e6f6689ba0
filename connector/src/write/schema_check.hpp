#pragma once

// The catalog check an import makes before it starts: its tables exist and have the columns it writes.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "util/result.hpp"
#include "write/write_error.hpp"

namespace corvella::connector {

Result<bool, QueryError> table_exists(VireonConnection& connection, std::string_view table);
// Column names of every table of that name, in any schema.
Result<std::set<std::string>, WriteError> get_table_columns(VireonConnection& connection, std::string_view table);
// The public tables (only those with "todo" in the name when `todo_only`), joined with ", ".
Result<std::string, WriteError> list_public_tables(VireonConnection& connection, bool todo_only);

// "terminart", "ressource", "todovorlage" or "todo_link"; "SCHEMA ERROR: ..." when a table or column
// is missing.
Result<void, WriteError> validate_schema_for_import(VireonConnection& connection, std::string_view operation);

// ["a", "b"] / [0, 1]
std::string list_notation(const std::vector<std::string>& names);

} // namespace corvella::connector
