/*
 * Builds the JSON Schemas that describe the read tools' arguments and results, and reads string
 * lists out of JSON arguments. Small helpers return fresh property fragments by value, record()
 * joins them with a list of required names onto schema_root(), and the functions in schemas hand
 * out the finished objects. Each of those objects is a function-local static: built on the first
 * call, with initialization the language makes thread-safe, then shared by const reference.
 * Property names and optionality have to stay in step with the records the tools fill.
 */
#include "server/records.hpp"

namespace corvella::connector {

// ---- reading arguments -----------------------------------------------------------------------------

Result<std::vector<std::string>, JsonError> read_string_list(const Json& value) {
  return serde::sequence(value, &serde::Read<std::string>::read, "a sequence of strings");
}

// ---- schemas ---------------------------------------------------------------------------------------

Json schema_root() {
  return Json{{"$schema", "https://json-schema.org/draft/2020-12/schema"}, {"type", "object"}};
}

namespace {

// A null description leaves the key out instead of writing a null into the schema.
Json text(const char* description = nullptr) {
  Json s{{"type", "string"}};
  if (description) s["description"] = description;
  return s;
}
Json optional_text(const char* description = nullptr) {
  Json s{{"type", Json::array({"string", "null"})}};
  if (description) s["description"] = description;
  return s;
}
Json boolean(const char* description = nullptr) {
  Json s{{"type", "boolean"}};
  if (description) s["description"] = description;
  return s;
}
Json unsigned_integer() {
  return Json{{"type", "integer"}, {"format", "uint64"}, {"minimum", 0}};
}

// Nothing checks that the names in required also occur in properties, so a misspelt one would
// yield a schema that no correct answer satisfies.
Json record(Json properties, std::vector<std::string> required) {
  Json s = schema_root();
  s["properties"] = std::move(properties);
  s["required"] = std::move(required);
  return s;
}

} // namespace

namespace schemas {

// With no properties listed and no additionalProperties rule, this schema accepts any object, not
// just an empty one.
const Json& empty_params() {
  static const Json s = schema_root();
  return s;
}

const Json& query_params() {
  static const Json s = [] {
    // No maximum is declared because vireon_query lowers the value itself: 5000 becomes 1000,
    // while null or an absent limit gives 100.
    Json limit{{"type", Json::array({"integer", "null"})},
               {"format", "uint64"},
               {"minimum", 0},
               {"default", nullptr},
               {"description", "Row cap (default 100, max 1000). The cap is always applied."}};
    return record(Json{{"sql", text()}, {"limit", limit}}, {"sql"});
  }();
  return s;
}

// An empty tables array passes this schema; vireon_validate_schema answers it with an error in the
// record.
const Json& validate_schema_params() {
  static const Json s = [] {
    Json tables{{"type", "array"},
                {"items", Json{{"type", "string"}}},
                {"description", "Configuration tables to check for existence (e.g. [\"terminart\"])."}};
    Json columns{{"type", Json::array({"array", "null"})},
                 {"items", Json{{"type", "string"}}},
                 {"default", nullptr},
                 {"description", "Optional \"table.column\" specs to check (e.g. [\"terminart.kuerzel\"])."}};
    return record(Json{{"tables", tables}, {"columns", columns}}, {"tables"});
  }();
  return s;
}

// The keyword is placed between % signs, so "term" searches for "%term%" and an empty keyword
// matches every table in the public schema.
const Json& discover_schema_params() {
  static const Json s = record(
      Json{{"keyword", text("Substring to match configuration table names against (case-insensitive).")}}, {"keyword"});
  return s;
}

const Json& health_output() {
  static const Json s = record(Json{{"status", text()}, {"version", text()}}, {"status", "version"});
  return s;
}

// Only ok is required: a failure fills error, a success fills capability.
const Json& test_connection_output() {
  static const Json s = record(
      Json{{"ok", boolean()},
           {"error", optional_text()},
           {"capability",
            optional_text("Human-readable capability verdict from the database catalog (read-only vs writable).")}},
      {"ok"});
  return s;
}

const Json& query_output() {
  static const Json s = [] {
    Json row_count = unsigned_integer();
    return record(
        Json{{"ok", boolean()},
             {"error", optional_text("The refusal or database error, if any. Never contains the SQL.")},
             {"row_count", row_count},
             {"rows", text("Result rows as a JSON array string (one object per row).")},
             {"query_fingerprint", text("FNV-1a fingerprint of the caller's SQL, for log correlation. Not the SQL.")}},
        {"ok", "row_count", "rows", "query_fingerprint"});
  }();
  return s;
}

// ok and valid answer different questions: a missing table gives ok true with valid false, whereas
// a time-out sets error and gives no verdict.
const Json& validate_schema_output() {
  static const Json s =
      record(Json{{"ok", boolean()},
                  {"error", optional_text()},
                  {"valid", boolean("True only if every requested table/column exists.")},
                  {"message", text()},
                  {"result", text("Detail (tables, missing_tables, missing_columns) as a JSON string.")}},
             {"ok", "valid", "message", "result"});
  return s;
}

const Json& discover_schema_output() {
  static const Json s =
      record(Json{{"ok", boolean()},
                  {"error", optional_text()},
                  {"message", text()},
                  {"result", text("Detail (tables, relationships, suggested_queries) as a JSON string.")}},
             {"ok", "message", "result"});
  return s;
}

// encrypted may be null and is not required, since the pg_stat_ssl probe can fail or return no
// row; that is only logged, and the configured values are still reported.
const Json& connection_info_output() {
  static const Json s =
      record(Json{{"encrypted", Json{{"type", Json::array({"boolean", "null"})},
                                     {"description", "The measured truth: is THIS connection encrypted?"}}},
                  {"requested_ssl_mode",
                   text("What was asked for. Kept alongside so a mismatch is visible rather than inferred.")},
                  {"host", text()},
                  {"database", text()}},
             {"requested_ssl_mode", "host", "database"});
  return s;
}

} // namespace schemas
} // namespace corvella::connector
