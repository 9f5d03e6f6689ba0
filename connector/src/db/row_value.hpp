#pragma once

// Turns one column value of a returned row into JSON by the column's PostgreSQL type. Never fails: a
// value it cannot decode is null.

#include "db/rows.hpp"
#include "util/json.hpp"

namespace corvella::connector {

Json row_value_to_json(const PgRows& rows, std::size_t row, std::size_t column);

// The same for a single value and its column.
Json column_value_to_json(const PgColumn& column, const std::optional<std::string>& value);

// Whether a type is one of the fixed built-in types decoded here (others need their name looked up).
bool is_builtin_decoded_type(PgOid type);

} // namespace corvella::connector
