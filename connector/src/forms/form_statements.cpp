/*
 * Turns a planned row into SQL text with numbered placeholders and a value list in the same order,
 * so position i in the list belongs to $i. The value list then has two readers: bind makes the
 * parameters that are sent, display the texts that are shown. Both choose by the value's kind, so
 * a new kind needs a case in each.
 */
#include "forms/form_statements.hpp"

#include <charconv>
#include <cmath>

namespace corvella::connector::forms {

namespace change = vireon::change;

namespace {

// For n = 3 this gives "$1, $2, $3"; for 0 it is empty.
std::string placeholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 1; i <= n; ++i) {
    if (i > 1) out += ", ";
    out += "$" + std::to_string(i);
  }
  return out;
}

std::string plain_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation of the largest double needs 309 digits, the smallest subnormal 1076 characters.
  char buffer[1100];
  // Without a precision, to_chars writes the fewest digits that read back the same. It adds no
  // terminating null, so the text ends at written.ptr.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, written.ptr);
}

RenderedStatement finish(std::string sql, std::vector<change::Col> values) {
  RenderedStatement out{std::move(sql), std::move(values), {}};
  // Reads out.values, because the parameter was moved from on the line above.
  for (const auto& value : out.values) out.shown.push_back(display(value));
  return out;
}

} // namespace

Result<RenderedStatement, WriteError> render(const change::PlannedOp& op) {
  if (const auto* insert = std::get_if<change::op::Insert>(&op)) {
    std::string columns = "ident";
    // ident leads both lists and so is $1; the first entry of cols is $2.
    std::vector<change::Col> values{change::Col{std::in_place_index<0>, insert->ident}};
    for (const auto& [name, value] : insert->cols) {
      columns += ", " + name;
      values.push_back(value);
    }
    std::string sql = "INSERT INTO " + std::string(change::table_name(insert->table)) + " (" + columns + ") VALUES (" +
                      placeholders(values.size()) + ")";
    return finish(std::move(sql), std::move(values));
  }
  if (const auto* link = std::get_if<change::op::Link>(&op)) {
    if (!change::is_junction(link->table)) {
      return fail(WriteError(std::string(change::to_text(link->table)) + " is not a junction table"));
    }
    // Must come before fks[0] and fks[1] are read below; the first goes to the owner column, the
    // second to the member column.
    if (link->fks.size() != 2) return fail(WriteError("a junction row needs exactly two FKs"));
    const auto [owner, member] = change::junction_columns(link->table);
    return finish(
        "INSERT INTO " + std::string(change::table_name(link->table)) + " (" + std::string(owner) + ", " +
            std::string(member) + ") VALUES ($1, $2)",
        {change::Col{std::in_place_index<0>, link->fks[0]}, change::Col{std::in_place_index<0>, link->fks[1]}});
  }
  // The last kind left: std::get throws for any other, so a new kind of planned row needs its own
  // branch above.
  const auto& same = std::get<change::op::SameValue>(op);
  return finish(
      "UPDATE customformularelement SET samevalueelement_ident = $1 WHERE ident = $2",
      {change::Col{std::in_place_index<0>, same.same_value}, change::Col{std::in_place_index<0>, same.element}});
}

PgParam bind(const change::Col& col) {
  switch (change::kind_of(col)) {
    case change::ColKind::Int64:
      return PgParam::of_int64(std::get<0>(col));
    case change::ColKind::Int32:
      return PgParam::of_int32(std::get<1>(col));
    case change::ColKind::Float64:
      return PgParam::of_float64(std::get<2>(col));
    case change::ColKind::Bool:
      return PgParam::of_bool(std::get<3>(col));
    case change::ColKind::Text:
      break;
  }
  return PgParam::of_text(std::get<4>(col));
}

// Large doubles differ from what bind sends: 1e21 is bound as "1e+21" but shown as 1 followed by
// 21 zeros.
std::string display(const change::Col& col) {
  switch (change::kind_of(col)) {
    case change::ColKind::Int64:
      return std::to_string(std::get<0>(col));
    case change::ColKind::Int32:
      return std::to_string(std::get<1>(col));
    case change::ColKind::Float64:
      return plain_decimal(std::get<2>(col));
    case change::ColKind::Bool:
      return std::get<3>(col) ? "true" : "false";
    case change::ColKind::Text:
      break;
  }
  return std::get<4>(col);
}

} // namespace corvella::connector::forms
