/*
 * Each parameter record offers a static read and each result record a to_json, and the generic
 * tool wrappers are built on just those two names. A call's arguments go through read into a typed
 * record, an operation fills a result record, and to_json turns that into the answer. In between,
 * json_fields pairs every JSON key with a member pointer, so a new member stays out of that table
 * until it is listed there. The schema accessors supply the matching descriptions when the tools
 * are registered.
 */
#pragma once

// Parameter and result records of the six read and diagnostic tools, their JSON Schemas, and how
// arguments are read into them. Results are written as JSON objects whose keys come in ascending byte
// order; optional texts are left out when absent, `encrypted` is written as null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/record.hpp"
#include "util/result.hpp"

namespace corvella::connector {

// A list of texts, in serde's words ("invalid type: ..., expected a sequence of strings").
Result<std::vector<std::string>, JsonError> read_string_list(const Json& value);

// Arguments are read in serde's words, each fault of a value naming its field.
struct QueryParams {
  std::string sql;
  // A JSON integer from 0 to 2^64 - 1; a fraction, a negative number or a text is refused.
  std::optional<std::uint64_t> limit;

  // required makes an absent key an error, while optional leaves the member empty. An absent limit
  // therefore stays distinguishable from an explicit 0.
  static constexpr auto json_fields() {
    using R = QueryParams;
    return record::describe<R>("struct QueryParams", Wording::SerdeNamingField, record::required("sql", &R::sql),
                               record::optional("limit", &R::limit));
  }
  // The with_params wrapper calls this by name; on failure the message of the ArgumentError
  // becomes the text of the invalid-arguments answer and the operation does not run.
  static Result<QueryParams, ArgumentError> read(const Json& arguments) {
    return record::read_arguments<QueryParams>(arguments);
  }
};

struct ValidateSchemaParams {
  std::vector<std::string> tables;
  // An absent list stays empty as an optional, which is not the same as a list with no items. The
  // tool's description asks for entries of the form "table.column".
  std::optional<std::vector<std::string>> columns;

  // Both lists name read_string_list as their reader, so a value of the wrong type is refused in
  // the same words for either key.
  static constexpr auto json_fields() {
    using R = ValidateSchemaParams;
    return record::describe<R>("struct ValidateSchemaParams", Wording::SerdeNamingField,
                               record::required("tables", &R::tables).read_with(&read_string_list),
                               record::optional("columns", &R::columns).read_with(&read_string_list));
  }
  static Result<ValidateSchemaParams, ArgumentError> read(const Json& arguments) {
    return record::read_arguments<ValidateSchemaParams>(arguments);
  }
};

struct DiscoverSchemaParams {
  std::string keyword;

  static constexpr auto json_fields() {
    return record::describe<DiscoverSchemaParams>("struct DiscoverSchemaParams", Wording::SerdeNamingField,
                                                  record::required("keyword", &DiscoverSchemaParams::keyword));
  }
  static Result<DiscoverSchemaParams, ArgumentError> read(const Json& arguments) {
    return record::read_arguments<DiscoverSchemaParams>(arguments);
  }
};

// The status text is preset, so an operation that builds this record has only the version left to
// fill in.
struct HealthOutput {
  std::string status = "ok";
  std::string version;
  static constexpr auto json_fields() {
    using R = HealthOutput;
    return record::describe<R>("HealthOutput", Wording::Named, record::required("status", &R::status),
                               record::required("version", &R::version));
  }
  Json to_json() const { return Json(record::write(*this)); }
};

// Starts as not ok with both texts absent; a record written in that state holds the single key ok
// with the value false.
struct TestConnectionOutput {
  bool ok = false;
  std::optional<std::string> error;
  std::optional<std::string> capability;
  static constexpr auto json_fields() {
    using R = TestConnectionOutput;
    return record::describe<R>("TestConnectionOutput", Wording::Named, record::required("ok", &R::ok),
                               record::optional("error", &R::error), record::optional("capability", &R::capability));
  }
  Json to_json() const { return Json(record::write(*this)); }
};

struct QueryOutput {
  bool ok = false;
  std::optional<std::string> error;
  std::uint64_t row_count = 0;
  // Text rather than a nested array: the client receives a JSON string whose content starts out as
  // an empty list. Results that are never filled still hold parsable text.
  std::string rows = "[]";
  std::string query_fingerprint;
  // The order of this table is not the order of the output. An untouched record is written with
  // the keys ok, query_fingerprint, row_count, rows: error is absent, and row_count precedes rows
  // because the underscore sorts before the letter s.
  static constexpr auto json_fields() {
    using R = QueryOutput;
    return record::describe<R>("QueryOutput", Wording::Named, record::required("ok", &R::ok),
                               record::optional("error", &R::error), record::required("row_count", &R::row_count),
                               record::required("rows", &R::rows),
                               record::required("query_fingerprint", &R::query_fingerprint));
  }
  Json to_json() const { return Json(record::write(*this)); }
};

struct ValidateSchemaOutput {
  bool ok = false;
  std::optional<std::string> error;
  // Kept apart from ok. Both flags start false, so an early return that sets neither claims
  // neither success nor validity.
  bool valid = false;
  std::string message;
  std::string result = "{}";
  static constexpr auto json_fields() {
    using R = ValidateSchemaOutput;
    return record::describe<R>("ValidateSchemaOutput", Wording::Named, record::required("ok", &R::ok),
                               record::optional("error", &R::error), record::required("valid", &R::valid),
                               record::required("message", &R::message), record::required("result", &R::result));
  }
  Json to_json() const { return Json(record::write(*this)); }
};

struct DiscoverSchemaOutput {
  bool ok = false;
  std::optional<std::string> error;
  std::string message;
  // Like the rows of a query, this is a string with JSON text in it, preset to an empty object.
  std::string result = "{}";
  static constexpr auto json_fields() {
    using R = DiscoverSchemaOutput;
    return record::describe<R>("DiscoverSchemaOutput", Wording::Named, record::required("ok", &R::ok),
                               record::optional("error", &R::error), record::required("message", &R::message),
                               record::required("result", &R::result));
  }
  Json to_json() const { return Json(record::write(*this)); }
};

struct ConnectionInfoOutput {
  // Three states: true, false and unknown. The field is nullable rather than optional so that the
  // key stays in the output even when unknown, and a client can tell "not known" from "not
  // encrypted".
  std::optional<bool> encrypted;
  std::string requested_ssl_mode;
  std::string host;
  std::string database;
  static constexpr auto json_fields() {
    using R = ConnectionInfoOutput;
    return record::describe<R>("ConnectionInfoOutput", Wording::Named, record::nullable("encrypted", &R::encrypted),
                               record::required("requested_ssl_mode", &R::requested_ssl_mode),
                               record::required("host", &R::host), record::required("database", &R::database));
  }
  Json to_json() const { return Json(record::write(*this)); }
};

// Schemas (draft 2020-12), built once.
namespace schemas {
// The parameter schemas must be object schemas: the router refuses any other kind when a tool is
// added, and that ends the building of the server with an error.
const Json& empty_params(); // HealthParams, TestConnectionParams, ConnectionInfoParams
const Json& query_params();
const Json& validate_schema_params();
const Json& discover_schema_params();
const Json& health_output();
const Json& test_connection_output();
const Json& query_output();
const Json& validate_schema_output();
const Json& discover_schema_output();
const Json& connection_info_output();
} // namespace schemas

// A JSON Schema document with the draft 2020-12 identifier.
Json schema_root();

} // namespace corvella::connector
