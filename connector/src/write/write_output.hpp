#pragma once

// The envelope every write tool answers with (WriteOutput) and the report of a configuration import
// (ImportResult), with the statements it ran (PlannedStatement).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/rows.hpp"
#include "util/json.hpp"

namespace corvella::connector {

struct PlannedStatement {
  std::string sql;
  std::vector<std::string> params; // each bound parameter in its debug rendering

  OrderedJson to_json() const;
};

struct CreatedItem {
  std::string kuerzel;
  std::int64_t ident = 0;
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
  OrderedJson to_json() const;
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
  Json to_json() const;
};

// A bound parameter as a report shows it: text in double quotes with escapes, numbers in decimal,
// booleans as true/false.
std::string debug_rendering(const PgParam& param);
std::string debug_quote(std::string_view text);

} // namespace corvella::connector
