#pragma once

// The envelope every write tool answers with (WriteOutput) and the report of a configuration import
// (ImportResult), with the statements it ran (PlannedStatement).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/rows.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace corvella::connector {

struct PlannedStatement {
  std::string sql;
  std::vector<std::string> params; // each bound parameter in its debug rendering

  static constexpr auto json_fields() {
    using R = PlannedStatement;
    return record::describe<R>("PlannedStatement", Wording::Named, record::required("sql", &R::sql),
                               record::required("params", &R::params));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

struct CreatedItem {
  std::string kuerzel;
  std::int64_t ident = 0;

  static constexpr auto json_fields() {
    using R = CreatedItem;
    return record::describe<R>("CreatedItem", Wording::Named, record::required("kuerzel", &R::kuerzel),
                               record::required("ident", &R::ident));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

struct ImportResult {
  bool dry_run = true;
  std::uint32_t created = 0;
  std::uint32_t skipped = 0;
  std::vector<CreatedItem> created_items;
  std::vector<std::string> skipped_items;
  std::vector<std::string> errors;
  std::vector<PlannedStatement> statements;

  // Keys in field order, not sorted.
  static constexpr auto json_fields() {
    using R = ImportResult;
    return record::describe<R>("ImportResult", Wording::Named, record::required("dry_run", &R::dry_run),
                               record::required("created", &R::created), record::required("skipped", &R::skipped),
                               record::required("created_items", &R::created_items),
                               record::required("skipped_items", &R::skipped_items),
                               record::required("errors", &R::errors), record::required("statements", &R::statements));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

struct WriteOutput {
  bool ok = false;
  std::optional<std::string> error;
  std::string result = "{}";

  // ok true, the report as compact JSON.
  static WriteOutput from_report(const OrderedJson& report);
  // ok false, the error, "{}".
  static WriteOutput from_error(std::string error);

  // Keys sorted: "error" (only when present), "ok", "result".
  static constexpr auto json_fields() {
    using R = WriteOutput;
    return record::describe<R>("WriteOutput", Wording::Named, record::required("ok", &R::ok),
                               record::required("result", &R::result), record::optional("error", &R::error));
  }
  Json to_json() const { return Json(record::write(*this)); }
};

// A bound parameter as a report shows it: text in double quotes with escapes, numbers in decimal,
// booleans as true/false.
std::string debug_rendering(const PgParam& param);
std::string debug_quote(std::string_view text);

} // namespace corvella::connector
