// The read and diagnostic tools: query, health, connection info, test connection, and the catalogue
// tools (schema discovery and validation). None answers with an MCP error: refusals and database
// failures stand in the result record.

#include <chrono>
#include <mutex>

#include <spdlog/spdlog.h>

#include "db/row_value.hpp"
#include "security/read_only_guard.hpp"
#include "server/vireon_mcp.hpp"
#include "util/letter_case.hpp"

namespace corvella::connector {
namespace {

constexpr std::uint64_t kDefaultRowCap = 100;
constexpr std::uint64_t kMaxRowCap = 1000;
constexpr std::chrono::milliseconds kEncryptionProbeLimit{5'000};

// The longest answer line an MCP client of this project reads (64 MiB; a longer line is dropped and the
// call is never answered).
constexpr std::size_t kMcpLineLimit = 64 * 1024 * 1024;
// The byte budget of a query answer's rows text. The rows travel three times in the answer line: as the
// `rows` text inside the structured content (each quote or backslash escaped: at most twice the size),
// and inside the text item that repeats the whole record as a JSON string (escaped again: at most four
// times). An eighth of the line limit keeps the worst case, six times the budget and the record's few
// other fields, under the limit. The values fetched are held to the same budget, so a query that would
// pass it never fills the memory first.
constexpr std::size_t kRowsByteBudget = kMcpLineLimit / 8;

std::string over_budget_text(const std::string& fingerprint) {
  return "Query " + fingerprint + " returned more than " + std::to_string(kRowsByteBudget / (1024 * 1024)) +
         " MB of rows, more than one answer can carry; no rows are returned. Narrow the query: select only the "
         "columns you need, shorten long values (for example left(column, 200)), or lower the limit.";
}

const char* const kReadOnlyNotProven =
    "Refusing the read: this connection could not prove that Postgres enforces READ ONLY on it. A connection "
    "pooler in transaction mode discards client-side read-only. Connect directly to Postgres.";

std::string format_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "\"" + names[i] + "\"";
  }
  return out + "]";
}

// Compact JSON text; nothing (instead of something else) when a value cannot be written, such as text
// that is not valid UTF-8.
std::optional<std::string> json_text(const Json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> text_value(const PgRows& rows, std::size_t row, std::size_t column) {
  const Json value = row_value_to_json(rows, row, column);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// The first two columns (0-based) that share a name: a row object keeps only one key per name.
std::optional<std::pair<std::size_t, std::size_t>> same_named_columns(const PgRows& rows) {
  for (std::size_t later = 1; later < rows.columns.size(); ++later) {
    for (std::size_t earlier = 0; earlier < later; ++earlier) {
      if (rows.columns[earlier].name == rows.columns[later].name) return std::pair{earlier, later};
    }
  }
  return std::nullopt;
}

} // namespace

HealthOutput VireonMcp::vireon_health() const {
  return HealthOutput{"ok", std::string(kServerVersion)};
}

QueryOutput VireonMcp::vireon_query(const QueryParams& params) {
  QueryOutput out;
  out.query_fingerprint = statement_fingerprint(params.sql);
  const std::uint64_t cap = params.limit ? std::min(*params.limit, kMaxRowCap) : kDefaultRowCap;
  auto guarded = validate_read_only_sql(params.sql, cap);
  if (!guarded) {
    out.error = std::move(guarded).error().message;
    return out;
  }
  audit_read(params.sql, out.query_fingerprint);

  std::lock_guard lock(session_.lock);
  auto read = run_read(session_, config_, [&](VireonConnection& connection) -> Result<PgRows, QueryError> {
    if (!connection.read_only_enforced()) {
      // The refusal stands only while this session lasts: a lost one is noticed, and its successor proves
      // READ ONLY afresh.
      if (auto checked = connection.check(); !checked) {
        return fail(QueryError{checked.error().kind, {}, std::move(checked).error().message});
      }
      return fail(QueryError{DbError::Kind::Server, {}, kReadOnlyNotProven});
    }
    // The cap is also kept while fetching, whatever the text does to the outer LIMIT.
    return connection.query_read_only(guarded->wrapped, {}, static_cast<std::size_t>(cap), out.query_fingerprint,
                                      kRowsByteBudget);
  });
  if (!read) {
    out.error = std::move(read).error().message;
    return out;
  }
  auto& rows = *read;
  if (!rows) {
    out.error = rows.error().kind == DbError::Kind::OverBudget ? over_budget_text(out.query_fingerprint)
                                                               : std::move(rows).error().message;
    return out;
  }
  if (auto twins = same_named_columns(*rows)) {
    out.error = "Query " + out.query_fingerprint + " returns columns " + std::to_string(twins->first + 1) + " and " +
                std::to_string(twins->second + 1) +
                " under the same name, and a row can hold only one of them. Give each column a distinct name "
                "(for example with AS) so that none is lost.";
    return out;
  }
  // The text is written row by row and measured as it grows, so an answer past the budget is never
  // built whole.
  std::string text = "[";
  for (std::size_t r = 0; r < rows->rows.size(); ++r) {
    Json object = Json::object();
    for (std::size_t c = 0; c < rows->columns.size(); ++c)
      object[rows->columns[c].name] = row_value_to_json(*rows, r, c);
    auto row_text = json_text(object);
    if (!row_text) {
      out.error = "Query " + out.query_fingerprint +
                  " returned a value that cannot be written as JSON (text that is not valid UTF-8); no rows are "
                  "returned";
      return out;
    }
    if (text.size() + row_text->size() + 2 > kRowsByteBudget) {
      out.error = over_budget_text(out.query_fingerprint);
      return out;
    }
    if (r > 0) text += ',';
    text += *row_text;
  }
  text += ']';
  out.ok = true;
  out.row_count = rows->rows.size();
  out.rows = std::move(text);
  return out;
}

ConnectionInfoOutput VireonMcp::vireon_connection_info() {
  ConnectionInfoOutput out;
  {
    std::lock_guard lock(session_.lock);
    auto read = run_read(session_, config_, [](VireonConnection& connection) {
      return connection.run("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()", {}, kEncryptionProbeLimit);
    });
    if (read) {
      auto& rows = *read;
      if (!rows) {
        if (rows.error().kind == DbError::Kind::Timeout) {
          spdlog::warn("[vireon-mcp] pg_stat_ssl probe timed out");
        } else {
          spdlog::warn("[vireon-mcp] could not read pg_stat_ssl ({}): {}",
                       rows.error().sqlstate.empty() ? "no sqlstate" : rows.error().sqlstate, rows.error().message);
        }
      } else if (rows->rows.size() > 1) {
        spdlog::warn("[vireon-mcp] could not read pg_stat_ssl (no sqlstate): query returned more than one row");
      } else if (rows->rows.size() == 1 && !rows->columns.empty()) {
        const Json value = row_value_to_json(*rows, 0, 0);
        if (value.is_boolean()) out.encrypted = value.get<bool>();
      }
    }
  }
  out.requested_ssl_mode = std::string(ssl_mode_text(config_.ssl_mode));
  out.host = config_.host;
  out.database = config_.database;
  return out;
}

TestConnectionOutput VireonMcp::vireon_test_connection() {
  TestConnectionOutput out;
  std::lock_guard lock(session_.lock);
  auto read = run_read(session_, config_, [](VireonConnection& connection) { return connection.write_capability(); });
  if (!read) {
    out.error = std::move(read).error().message;
    return out;
  }
  auto& capability = *read;
  if (!capability) {
    out.error = std::move(capability).error().message;
    return out;
  }
  out.ok = true;
  out.capability = capability->describe();
  return out;
}

DiscoverSchemaOutput VireonMcp::vireon_discover_schema(const DiscoverSchemaParams& params) {
  DiscoverSchemaOutput out;
  std::lock_guard lock(session_.lock);
  if (auto connected = ensure_connected(session_, config_); !connected) {
    out.error = std::move(connected).error().message;
    return out;
  }
  VireonConnection& connection = *session_.connection;
  // Full Unicode lower-casing, as the table names are compared; the keyword's own % and _ stay wildcards.
  const std::string pattern = "%" + to_lower_unicode(params.keyword) + "%";
  auto found = connection.query(
      "SELECT tablename FROM pg_tables WHERE schemaname = 'public' AND LOWER(tablename) LIKE $1 ORDER BY tablename",
      {PgParam::of_text(pattern)});
  if (!found) {
    out.error = std::move(found).error().message;
    return out;
  }
  std::vector<std::string> names;
  for (std::size_t r = 0; r < found->rows.size(); ++r) {
    if (auto name = text_value(*found, r, 0)) names.push_back(*name);
  }
  Json tables = Json::array();
  Json suggested = Json::array();
  for (const auto& name : names) {
    Json columns = Json::array();
    if (auto rows = connection.query("SELECT column_name, data_type, is_nullable FROM information_schema.columns WHERE "
                                     "table_name = $1 ORDER BY ordinal_position",
                                     {PgParam::of_text(name)})) {
      for (std::size_t r = 0; r < rows->rows.size(); ++r) {
        columns.push_back(Json{{"name", text_value(*rows, r, 0).value_or("")},
                               {"type", text_value(*rows, r, 1).value_or("")},
                               {"nullable", text_value(*rows, r, 2) == std::optional<std::string>("YES")}});
      }
    }
    Json primary_key = nullptr;
    if (auto rows = connection.query("SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid "
                                     "AND a.attnum = ANY(i.indkey) WHERE i.indrelid = $1::regclass AND i.indisprimary",
                                     {PgParam::of_text(name)});
        rows && !rows->rows.empty()) {
      if (auto key = text_value(*rows, 0, 0)) primary_key = *key;
    }
    std::int64_t estimate = 0;
    if (auto rows =
            connection.query("SELECT reltuples::bigint FROM pg_class WHERE relname = $1", {PgParam::of_text(name)});
        rows && !rows->rows.empty()) {
      const Json value = row_value_to_json(*rows, 0, 0);
      if (value.is_number_integer()) estimate = value.get<std::int64_t>();
    }
    tables.push_back(
        Json{{"columns", columns}, {"name", name}, {"primary_key", primary_key}, {"row_count_estimate", estimate}});
    suggested.push_back("SELECT * FROM " + name + " LIMIT 5;");
  }
  Json relationships = Json::array();
  if (!names.empty()) {
    if (auto rows = connection.query(
            "SELECT tc.table_name AS from_table, kcu.column_name AS from_column, ccu.table_name AS to_table, "
            "ccu.column_name AS to_column FROM information_schema.table_constraints tc JOIN "
            "information_schema.key_column_usage kcu ON tc.constraint_name = kcu.constraint_name JOIN "
            "information_schema.constraint_column_usage ccu ON tc.constraint_name = ccu.constraint_name WHERE "
            "tc.constraint_type = 'FOREIGN KEY' AND (tc.table_name = ANY($1) OR ccu.table_name = ANY($1))",
            {PgParam::of_text_array(names)})) {
      for (std::size_t r = 0; r < rows->rows.size(); ++r) {
        relationships.push_back(Json{{"from_table", text_value(*rows, r, 0).value_or("")},
                                     {"from_column", text_value(*rows, r, 1).value_or("")},
                                     {"to_table", text_value(*rows, r, 2).value_or("")},
                                     {"to_column", text_value(*rows, r, 3).value_or("")}});
      }
    }
  }
  const Json detail{{"relationships", relationships}, {"suggested_queries", suggested}, {"tables", tables}};
  out.result = json_text(detail).value_or("{}");
  out.message = "Discovered " + std::to_string(names.size()) + " table(s) matching '" + params.keyword + "'";
  out.ok = true;
  return out;
}

ValidateSchemaOutput VireonMcp::vireon_validate_schema(const ValidateSchemaParams& params) {
  ValidateSchemaOutput out;
  if (params.tables.empty()) {
    out.error = "No tables provided to validate";
    return out;
  }
  std::lock_guard lock(session_.lock);
  if (auto connected = ensure_connected(session_, config_); !connected) {
    out.error = std::move(connected).error().message;
    return out;
  }
  VireonConnection& connection = *session_.connection;
  bool valid = true;
  std::vector<std::string> missing_tables, missing_columns;
  Json entries = Json::array();
  // However many tables are asked for, the whole call holds the session no longer than one query may:
  // each statement gets what is left of that limit.
  const auto limit = connection.statement_limit();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool out_of_time = false;
  auto run = [&](const char* sql, const std::vector<PgParam>& bound) -> std::optional<PgRows> {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (out_of_time || left <= std::chrono::milliseconds::zero()) {
      out_of_time = true;
      return std::nullopt;
    }
    auto rows = connection.run(sql, bound, left);
    if (!rows) {
      if (rows.error().kind == DbError::Kind::Timeout) out_of_time = true;
      return std::nullopt;
    }
    return std::move(rows).value();
  };
  auto exists = [&](const char* sql, const std::vector<PgParam>& bound) {
    auto rows = run(sql, bound);
    return rows && !rows->rows.empty() && row_value_to_json(*rows, 0, 0) == Json(true);
  };
  // Once out of time, nothing more is looked at: the answer is the time-out, and building the rest of
  // a long list would hold the session past the limit after all.
  for (const auto& table : params.tables) {
    if (out_of_time) break;
    if (exists("SELECT EXISTS(SELECT 1 FROM pg_tables WHERE schemaname = 'public' AND tablename = $1)",
               {PgParam::of_text(table)})) {
      Json columns = Json::array();
      if (auto rows = run("SELECT column_name, data_type, is_nullable FROM information_schema.columns "
                          "WHERE table_name = $1 ORDER BY ordinal_position",
                          {PgParam::of_text(table)})) {
        for (std::size_t r = 0; r < rows->rows.size(); ++r) {
          columns.push_back(Json{{"name", text_value(*rows, r, 0).value_or("")},
                                 {"type", text_value(*rows, r, 1).value_or("")},
                                 {"nullable", text_value(*rows, r, 2) == std::optional<std::string>("YES")}});
        }
      }
      entries.push_back(Json{{"columns", columns}, {"exists", true}, {"name", table}});
    } else {
      valid = false;
      missing_tables.push_back(table);
      entries.push_back(Json{{"columns", Json::array()}, {"exists", false}, {"name", table}});
    }
  }
  for (const auto& spec : params.columns.value_or(std::vector<std::string>{})) {
    if (out_of_time) break;
    const auto dot = spec.find('.');
    if (dot == std::string::npos || spec.find('.', dot + 1) != std::string::npos) continue; // not table.column
    if (!exists("SELECT EXISTS(SELECT 1 FROM information_schema.columns WHERE table_name = $1 AND column_name = $2)",
                {PgParam::of_text(spec.substr(0, dot)), PgParam::of_text(spec.substr(dot + 1))})) {
      valid = false;
      missing_columns.push_back(spec);
    }
  }
  if (out_of_time) {
    out.error = "Schema validation timed out after " + std::to_string(limit.count() / 1000) +
                "s: validate fewer tables or columns at once.";
    return out;
  }
  const Json detail{
      {"missing_columns", missing_columns}, {"missing_tables", missing_tables}, {"tables", entries}, {"valid", valid}};
  out.result = json_text(detail).value_or("{}");
  out.message = valid ? "Schema valid: all " + std::to_string(params.tables.size()) + " requested table(s) exist"
                      : "Schema INVALID: missing tables " + format_list(missing_tables) + ", missing columns " +
                            format_list(missing_columns);
  out.ok = true;
  out.valid = valid;
  return out;
}

} // namespace corvella::connector
