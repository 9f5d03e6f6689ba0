#include "db/rows.hpp"

#include <fmt/format.h>

namespace corvella::connector {

// Type numbers of the parameters we bind with a fixed type.
namespace {
constexpr PgOid kBool = 16, kInt8 = 20, kInt4 = 23, kText = 25, kFloat8 = 701, kTextArray = 1009;
}

PgParam PgParam::of_text(std::string value) {
  return {std::move(value), kText};
}
PgParam PgParam::of_int64(std::int64_t value) {
  return {std::to_string(value), kInt8};
}
PgParam PgParam::of_int32(std::int32_t value) {
  return {std::to_string(value), kInt4};
}
PgParam PgParam::of_bool(bool value) {
  return {value ? "true" : "false", kBool};
}
// Shortest text that reads back as the same double.
PgParam PgParam::of_float64(double value) {
  return {fmt::format("{}", value), kFloat8};
}
PgParam PgParam::null() {
  return {std::nullopt, 0};
}

PgParam PgParam::of_text_array(const std::vector<std::string>& values) {
  // Array literal: every element double-quoted, with backslash and double quote escaped.
  std::string text = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ',';
    text += '"';
    for (char c : values[i]) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  text += '}';
  return {std::move(text), kTextArray};
}

} // namespace corvella::connector
