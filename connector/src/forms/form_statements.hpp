#pragma once

// The statements of a planned form: each planned row becomes one SQL text with its values bound by
// type, and the values' shown texts for the write report (texts without quotes, numbers in plain
// decimals).

#include <string>
#include <vector>

#include "db/rows.hpp"
#include "util/result.hpp"
#include "vireon_change/forms_plan.hpp"
#include "write/write_error.hpp"

namespace corvella::connector::forms {

struct RenderedStatement {
  std::string sql;
  std::vector<vireon::change::Col> values;
  std::vector<std::string> shown; // `display` of each value, in order
};

// INSERT INTO {table} (ident, cols...) VALUES ($1, ...), the junction insert of a link, or the
// same-value update. Refuses a link into a table that is no junction ("{} is not a junction table")
// and one without exactly two idents ("a junction row needs exactly two FKs").
Result<RenderedStatement, WriteError> render(const vireon::change::PlannedOp& op);

// The value as a parameter of its own type (call it qualified: a `Col` is a std::variant, so plain
// `bind` would also find std::bind): BIGINT, INTEGER, DOUBLE PRECISION, BOOLEAN or TEXT.
PgParam bind(const vireon::change::Col& col);

// Integers in decimal, doubles in the shortest plain decimal that reads back the same (2.0 shows "2",
// never an exponent), booleans as true/false, texts as they are.
std::string display(const vireon::change::Col& col);

} // namespace corvella::connector::forms
