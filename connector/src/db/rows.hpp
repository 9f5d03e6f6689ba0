#pragma once

// Statement parameters and returned rows of the practice-database session. Values travel in
// PostgreSQL's binary form, so every column carries its type and is decoded by it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvella::connector {

using PgOid = unsigned int;

// One bound parameter, sent in text form; `type` 0 lets the server infer it from the statement.
struct PgParam {
  std::optional<std::string> text; // absent: SQL NULL
  PgOid type = 0;

  static PgParam of_text(std::string value);
  static PgParam of_int64(std::int64_t value);
  static PgParam of_int32(std::int32_t value);
  static PgParam of_bool(bool value);
  static PgParam of_float64(double value);
  static PgParam of_text_array(const std::vector<std::string>& values);
  static PgParam null();
};

struct PgColumn {
  std::string name;
  PgOid type = 0;
  // The type's name for types without a fixed number (extension types such as citext); empty when
  // unknown.
  std::string type_name;
};

struct PgRow {
  // Binary value per column; absent for SQL NULL.
  std::vector<std::optional<std::string>> values;
};

struct PgRows {
  std::vector<PgColumn> columns;
  std::vector<PgRow> rows;
};

} // namespace corvella::connector
