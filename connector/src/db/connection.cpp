#include "db/connection.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <utility>

#include <spdlog/spdlog.h>

#include "db/row_value.hpp"
#include "pg/connect.hpp"
#include "util/digest.hpp"
#include "util/text.hpp"

namespace corvella::connector {
namespace {

using Clock = std::chrono::steady_clock;
using pg::trimmed_message;
using pg::Wait;
using pg::wait_socket;

// A closing ROLLBACK, the grace after a cancel request: short bounds so a broken session never blocks
// the other tools for long.
constexpr std::chrono::milliseconds kRollbackLimit{5'000};
constexpr std::chrono::milliseconds kCancelGrace{5'000};
// How long a statement's answer is waited for without sleeping. A read on loopback or a near network
// answers within it; a slower one costs this much processor time once, then sleeps.
constexpr std::chrono::microseconds kAwakeWait{250};

const char* const kProbeStatement =
    "SELECT (SELECT count(*) FROM information_schema.tables t WHERE t.table_schema NOT IN "
    "('pg_catalog','information_schema') AND t.table_type = 'BASE TABLE' AND "
    "(has_table_privilege(format('%I.%I', t.table_schema, t.table_name), 'INSERT') OR "
    "has_table_privilege(format('%I.%I', t.table_schema, t.table_name), 'UPDATE') OR "
    "has_table_privilege(format('%I.%I', t.table_schema, t.table_name), 'DELETE') OR "
    "has_table_privilege(format('%I.%I', t.table_schema, t.table_name), 'TRUNCATE'))) AS writable_tables, "
    "(SELECT count(*) FROM information_schema.schemata s WHERE s.schema_name NOT IN "
    "('pg_catalog','information_schema') AND has_schema_privilege(s.schema_name, 'CREATE')) AS creatable_schemas, "
    "(SELECT count(*) FROM pg_proc p JOIN pg_namespace n ON p.pronamespace = n.oid WHERE n.nspname NOT IN "
    "('pg_catalog','information_schema') AND p.prosecdef AND has_function_privilege(p.oid, 'EXECUTE')) AS "
    "callable_definer_fns";

std::string lower(std::string_view text) {
  return to_lower_ascii(text);
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Server notices (such as "there is no transaction in progress" from the discarding ROLLBACK) go to the
// log at debug level instead of libpq's default, which prints them on standard error.
void log_notice(void*, const char* message) {
  spdlog::debug("[vireon-mcp] server notice: {}", trimmed_message(message));
}

// One connection attempt, verified TLS or plain.
Result<PGconn*, pg::ConnectFailure> attempt_connect(const VireonConfig& config, pg::Transport transport) {
  auto conn = pg::connect_once(pg::ConnectRequest{.host = config.host,
                                                  .port = config.port,
                                                  .database = config.database,
                                                  .username = config.username,
                                                  .password = config.password,
                                                  .transport = transport,
                                                  .attempt_limit = VireonConnection::kConnectAttemptLimit,
                                                  .deadline = std::nullopt,
                                                  .client_encoding = "UTF8"});
  if (!conn) return fail(std::move(conn).error());
  PGconn* session = conn->release();
  PQsetNoticeProcessor(session, &log_notice, nullptr);
  return session;
}

std::string server_error_message(const PGresult* res) {
  const char* severity = PQresultErrorField(res, PG_DIAG_SEVERITY_NONLOCALIZED);
  const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
  std::string text = "db error: ";
  text += severity != nullptr ? severity : "ERROR";
  text += ": ";
  text += primary != nullptr ? primary : trimmed_message(PQresultErrorMessage(res));
  return text;
}

std::string_view read_only_probe_cause_prefix() {
  return "Could not determine whether READ ONLY is enforced on this connection — the probe failed for an "
         "unrelated reason, which is not proof either way: ";
}

} // namespace

// ---- texts -------------------------------------------------------------------------------------------

std::string WriteCapability::describe() const {
  const std::string head = writable_tables <= 0
                               ? std::string("read-only (0 writable tables)")
                               : "CAN WRITE DATA — " + std::to_string(writable_tables) + " writable table(s)";
  return head + "; read-path posture: " + std::to_string(creatable_schemas) + " creatable schema(s), " +
         std::to_string(callable_definer_fns) + " callable SECURITY DEFINER function(s)";
}

std::string classify_connect_error_code(const std::optional<std::string>& sqlstate, std::string_view chain,
                                        SslMode mode) {
  if (sqlstate == "28000" && mode == SslMode::Disable) {
    return "This server only accepts encrypted connections, and SSL Mode is set to 'Disable'. Set SSL Mode to "
           "'Require' (or 'Prefer'). Your username and password are not the problem — the server refused before "
           "checking them.";
  }
  if (sqlstate == "28P01") {
    return "The username or password was not accepted. The connection itself reached the server, so host, port "
           "and database are correct.";
  }
  const std::string low = lower(chain);
  // libpq words a declined TLS request as "server does not support SSL".
  if (contains(low, "no tls") || contains(low, "does not support tls") || contains(low, "does not support ssl")) {
    return "This server does not offer encrypted connections, and SSL Mode is set to '" +
           std::string(ssl_mode_text(mode)) +
           "'. Either the server needs TLS enabled, or set SSL Mode to 'Prefer' to connect unencrypted — the app "
           "will then tell you the connection is not encrypted.";
  }
  return "Failed to connect: " + std::string(chain);
}

std::string format_duration(std::chrono::nanoseconds elapsed) {
  const double ns = static_cast<double>(elapsed.count());
  auto fmt_unit = [](double value, const char* unit) {
    std::string text = fmt::format("{:.6f}", value);
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text + unit;
  };
  if (ns >= 1e9) return fmt_unit(ns / 1e9, "s");
  if (ns >= 1e6) return fmt_unit(ns / 1e6, "ms");
  if (ns >= 1e3) return fmt_unit(ns / 1e3, "µs");
  return fmt_unit(ns, "ns");
}

std::string statement_fingerprint(std::string_view sql) {
  return fnv1a64_hex(sql);
}

// ---- connect -----------------------------------------------------------------------------------------

VireonConnection::VireonConnection(pg_conn* conn, std::chrono::milliseconds statement_limit)
    : conn_(conn, &PQfinish), statement_limit_(statement_limit) {}
VireonConnection::VireonConnection(VireonConnection&&) noexcept = default;
VireonConnection& VireonConnection::operator=(VireonConnection&&) noexcept = default;
VireonConnection::~VireonConnection() = default;

Result<VireonConnection, ConnectError> VireonConnection::connect(const VireonConfig& config,
                                                                 std::chrono::milliseconds statement_limit) {
  const auto started = Clock::now();
  spdlog::info("Connecting to Vireon at {}:{} (sslmode={})", config.host, config.port, ssl_mode_text(config.ssl_mode));

  Result<PGconn*, pg::ConnectFailure> attempt =
      attempt_connect(config, config.ssl_mode == SslMode::Disable ? pg::Transport::Plain : pg::Transport::VerifiedTls);
  // Prefer: a plain session only when the server declined TLS (never after a failed handshake or check).
  if (!attempt && config.ssl_mode == SslMode::Prefer && attempt.error().declined_tls) {
    attempt = attempt_connect(config, pg::Transport::Plain);
  }
  if (!attempt) {
    const pg::ConnectFailure& failure = attempt.error();
    if (spdlog::should_log(spdlog::level::warn)) {
      const char* layer = failure.sqlstate ? "SERVER (reached PostgreSQL; it declined — retrying will not change this)"
                          : failure.io     ? "TCP/DNS (never reached the server — host, route, firewall or VPN)"
                                           : "TLS/PROTOCOL (reached the host, handshake or protocol failed)";
      spdlog::warn("[vireon-mcp] connection to {}:{} FAILED after {} — layer={} sslmode={} sqlstate={} :: {}",
                   config.host, config.port, format_duration(Clock::now() - started), layer,
                   ssl_mode_display(config.ssl_mode), failure.sqlstate.value_or("none"), failure.chain);
    }
    return fail(
        ConnectError{failure.sqlstate, classify_connect_error_code(failure.sqlstate, failure.chain, config.ssl_mode)});
  }
  VireonConnection connection(attempt.value(), statement_limit);
  spdlog::info("[vireon-mcp] connected to {}:{} in {} (sslmode={})", config.host, config.port,
               format_duration(Clock::now() - started), ssl_mode_display(config.ssl_mode));

  // The READ ONLY probe: a write inside a READ ONLY transaction must be refused with SQLSTATE 25006.
  auto probe = connection.query_read_only("CREATE TEMP TABLE IF NOT EXISTS _corvella_readonly_probe (x int)");
  std::optional<std::string> cause;
  if (probe) {
    cause =
        "READ ONLY is not enforced on this connection: a write succeeded inside a transaction opened READ ONLY. "
        "A connection pooler in transaction mode discards client-side read-only settings. Connect directly to "
        "Postgres, or use a role without write GRANTs.";
  } else if (probe.error().sqlstate == "25006") {
    connection.read_only_enforced_ = true;
  } else {
    cause = std::string(read_only_probe_cause_prefix()) + probe.error().message;
  }
  if (cause) {
    spdlog::error(
        "[vireon-mcp] READ ONLY is NOT enforced on this connection — ad-hoc reads will be refused. "
        "Approved writes are unaffected. Cause: {}",
        *cause);
  }
  return connection;
}

bool VireonConnection::is_broken() const {
  return broken_ || !conn_ || PQstatus(conn_.get()) != CONNECTION_OK;
}

int VireonConnection::backend_pid() const {
  return conn_ ? PQbackendPID(conn_.get()) : 0;
}

void VireonConnection::mark_broken(std::string_view why) {
  if (!broken_) spdlog::error("Database connection error: {}", why);
  broken_ = true;
}

QueryError VireonConnection::timed_out(std::string_view fingerprint, std::string sqlstate) const {
  return QueryError{DbError::Kind::Timeout, std::move(sqlstate),
                    "Query timed out after " + std::to_string(statement_limit_.count() / 1000) + "s (query " +
                        std::string(fingerprint) + ")"};
}

// ---- statements --------------------------------------------------------------------------------------

struct VireonConnection::Collected {
  PgRows rows;
  std::uint64_t affected = 0;
};

// What one statement's results add up to, taken as they arrive: the rows up to the cap and within the
// byte budget, the count of changed rows, the first error.
struct VireonConnection::Collector {
  std::optional<std::size_t> row_cap;
  std::optional<std::size_t> byte_budget;
  Collected collected;
  std::optional<DbError> error;
  std::size_t kept_bytes = 0;
  bool over_budget = false;
  bool have_columns = false;

  void take(PGresult* raw);
  // The outcome, once every result is in: `timed_out` when a cancel request was sent at the deadline,
  // `cancelled` when the client cancelled the call.
  Result<Collected, DbError> finish(bool timed_out, bool cancelled) &&;
};

namespace {

constexpr PgOid kBoolOid = 16, kNameOid = 19, kInt8Oid = 20, kInt2Oid = 21, kInt4Oid = 23, kTextOid = 25,
                kFloat4Oid = 700, kFloat8Oid = 701, kUnknownOid = 705, kNameArrayOid = 1003, kBpcharArrayOid = 1014,
                kTextArrayOid = 1009, kVarcharArrayOid = 1015, kBpcharOid = 1042, kVarcharOid = 1043,
                kNumericOid = 1700;

// With a byte budget the server measures every row before it sends it, so a row past the budget never
// reaches this process (the client library holds a whole row in memory while receiving it, however
// large). The row's text form stands for its size; an oversized row makes the server fail the statement
// with a conversion error carrying this mark (that branch is reached, and evaluated, only for such a row).
// The mark is joined by naming textcat itself: every read is parsed anew, and resolving which of the
// many `||` operators applies costs the server more than the rest of the guard.
constexpr std::string_view kRowOverBudgetMark = "vireon row over budget";

std::string row_size_guarded(std::string_view sql, std::size_t budget) {
  const std::string size = "pg_catalog.octet_length(_vireon_sized::text)";
  return "SELECT _vireon_sized.* FROM (" + std::string(sql) + ") AS _vireon_sized WHERE CASE WHEN " + size +
         " <= " + std::to_string(budget) + " THEN true ELSE pg_catalog.int4(pg_catalog.textcat('" +
         std::string(kRowOverBudgetMark) + " '::pg_catalog.text, " + size + "::pg_catalog.text)) IS NULL END";
}

// Whether a failed statement is the server's refusal of a row past the budget.
bool is_row_over_budget(const PGresult* res) {
  const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
  const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
  return state != nullptr && std::string_view(state) == "22P02" && primary != nullptr &&
         std::string_view(primary).find(kRowOverBudgetMark) != std::string_view::npos;
}

DbError result_error(const PGresult* res) {
  const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
  DbError e{DbError::Kind::Server, state != nullptr ? state : "", server_error_message(res)};
  if (state == nullptr) e.kind = DbError::Kind::Client;
  return e;
}

// Whether a value bound with the type `bound` is the one the server expects: text goes into any
// character column, every other kind only into its own type (the server would otherwise convert it,
// 20.6 into an integer column as 21).
bool parameter_fits(PgOid bound, PgOid expected) {
  if (bound == expected) return true;
  if (bound == kTextOid) {
    return expected == kVarcharOid || expected == kBpcharOid || expected == kNameOid || expected == kUnknownOid;
  }
  if (bound == kTextArrayOid) {
    return expected == kVarcharArrayOid || expected == kBpcharArrayOid || expected == kNameArrayOid;
  }
  return false;
}

std::string type_word(PgOid type) {
  switch (type) {
    case kBoolOid:
      return "boolean";
    case kInt2Oid:
      return "smallint";
    case kInt4Oid:
      return "integer";
    case kInt8Oid:
      return "bigint";
    case kFloat4Oid:
      return "real";
    case kFloat8Oid:
      return "double precision";
    case kNumericOid:
      return "numeric";
    case kTextOid:
      return "text";
    case kVarcharOid:
      return "character varying";
    default:
      return "the type with oid " + std::to_string(type);
  }
}

} // namespace

void VireonConnection::Collector::take(PGresult* raw) {
  switch (PQresultStatus(raw)) {
    case PGRES_SINGLE_TUPLE:
    case PGRES_TUPLES_OK: {
      if (!have_columns) {
        have_columns = true;
        for (int c = 0; c < PQnfields(raw); ++c) {
          collected.rows.columns.push_back(PgColumn{PQfname(raw, c), PQftype(raw, c), {}});
        }
      }
      for (int r = 0; r < PQntuples(raw); ++r) {
        if (row_cap && collected.rows.rows.size() >= *row_cap) break; // over the cap: discarded
        if (over_budget) break; // the call fails; the rest is read only to keep the session in step
        PgRow row;
        row.values.reserve(static_cast<std::size_t>(PQnfields(raw)));
        for (int c = 0; c < PQnfields(raw) && !over_budget; ++c) {
          if (PQgetisnull(raw, r, c)) {
            row.values.emplace_back(std::nullopt);
            continue;
          }
          // Judged by its length before it is copied: a value past the budget is never copied at all.
          const auto length = static_cast<std::size_t>(PQgetlength(raw, r, c));
          if (byte_budget && length > *byte_budget - std::min(kept_bytes, *byte_budget)) {
            over_budget = true;
            break;
          }
          kept_bytes += length;
          row.values.emplace_back(std::string(PQgetvalue(raw, r, c), length));
        }
        if (over_budget) {
          collected.rows.rows = {};
          break;
        }
        collected.rows.rows.push_back(std::move(row));
      }
      break;
    }
    case PGRES_COMMAND_OK: {
      const char* count = PQcmdTuples(raw);
      if (count != nullptr && *count != '\0') collected.affected = std::strtoull(count, nullptr, 10);
      break;
    }
    case PGRES_EMPTY_QUERY:
      break;
    case PGRES_FATAL_ERROR:
    case PGRES_NONFATAL_ERROR:
      if (byte_budget && is_row_over_budget(raw)) {
        over_budget = true;
        collected.rows.rows = {};
        break;
      }
      if (!error) error = result_error(raw);
      break;
    case PGRES_PIPELINE_ABORTED:
      // Skipped by the server after an earlier statement of the same flight failed.
      if (!error) error = DbError{DbError::Kind::Client, {}, "not run: an earlier statement of the request failed"};
      break;
    default:
      if (!error) error = DbError{DbError::Kind::Client, {}, "unexpected result from the server"};
      break;
  }
}

Result<VireonConnection::Collected, DbError> VireonConnection::Collector::finish(bool timed_out, bool cancelled) && {
  if (cancelled && !timed_out && (!error || error->sqlstate == "57014")) {
    return fail(DbError{DbError::Kind::Cancelled, error ? error->sqlstate : "", "cancelled by the client"});
  }
  if (timed_out || (error && error->sqlstate == "57014")) {
    return fail(DbError{DbError::Kind::Timeout, error ? error->sqlstate : "", "statement timed out"});
  }
  if (error) return fail(std::move(*error));
  if (over_budget) return fail(DbError{DbError::Kind::OverBudget, {}, "the rows passed the byte budget"});
  return std::move(collected);
}

CancellationToken::Registration VireonConnection::cancel_on_request() {
  std::shared_ptr<PGcancel> handle(PQgetCancel(conn_.get()), &PQfreeCancel);
  return cancel_->on_cancel([handle] {
    if (!handle) return;
    char errbuf[256];
    PQcancel(handle.get(), errbuf, sizeof errbuf);
  });
}

Result<void, DbError> VireonConnection::flush(Clock::time_point deadline) {
  PGconn* conn = conn_.get();
  for (;;) {
    const int rc = PQflush(conn);
    if (rc == 0) return {};
    if (rc < 0 || wait_socket(conn, true, deadline) != Wait::Ready) {
      mark_broken("could not send the statement");
      return fail(DbError{DbError::Kind::Client, {}, trimmed_message(PQerrorMessage(conn))});
    }
  }
}

Result<PGresult*, DbError> VireonConnection::next_result(Clock::time_point& deadline, bool& timed_out) {
  PGconn* conn = conn_.get();
  // A short read's answer on a near server comes within a few hundred microseconds: it is waited for
  // awake, once per result, before the wait that sleeps.
  bool awake = true;
  while (PQisBusy(conn)) {
    const bool arrived = std::exchange(awake, false) && pg::readable_within(conn, kAwakeWait);
    const Wait w = arrived ? Wait::Ready : wait_socket(conn, false, deadline);
    if (w == Wait::Timeout) {
      if (timed_out) {
        // The cancel request did not end the statement in time: the session is unusable.
        mark_broken("the statement could not be cancelled");
        return fail(DbError{DbError::Kind::Timeout, {}, "statement timed out"});
      }
      timed_out = true;
      if (PGcancel* cancel = PQgetCancel(conn)) {
        char errbuf[256];
        PQcancel(cancel, errbuf, sizeof errbuf);
        PQfreeCancel(cancel);
      }
      deadline = Clock::now() + kCancelGrace;
      continue;
    }
    if (w == Wait::Failed || PQconsumeInput(conn) == 0) {
      const std::string message = trimmed_message(PQerrorMessage(conn));
      mark_broken(message);
      return fail(DbError{DbError::Kind::Client, {}, message.empty() ? "connection closed" : message});
    }
  }
  return PQgetResult(conn);
}

Result<void, DbError> VireonConnection::drain(Clock::time_point deadline, bool& timed_out,
                                              const std::function<void(PGresult*)>& on_result) {
  TRY(flush(deadline));
  return take_statement(deadline, timed_out, on_result);
}

Result<void, DbError> VireonConnection::take_statement(Clock::time_point& deadline, bool& timed_out,
                                                       const std::function<void(PGresult*)>& on_result) {
  for (;;) {
    PGresult* raw = TRY(next_result(deadline, timed_out));
    if (raw == nullptr) return {};
    std::unique_ptr<PGresult, decltype(&PQclear)> res(raw, &PQclear);
    on_result(raw);
  }
}

Result<void, DbError> VireonConnection::take_sync(Clock::time_point& deadline, bool& timed_out) {
  PGresult* raw = TRY(next_result(deadline, timed_out));
  std::unique_ptr<PGresult, decltype(&PQclear)> res(raw, &PQclear);
  if (raw == nullptr || PQresultStatus(raw) != PGRES_PIPELINE_SYNC) {
    mark_broken("the server's answers came out of step");
    return fail(DbError{DbError::Kind::Client, {}, "unexpected result from the server"});
  }
  return {};
}

Result<void, DbError> VireonConnection::check_parameter_types(const std::string& text,
                                                              const std::vector<PgParam>& params,
                                                              Clock::time_point deadline) {
  PGconn* conn = conn_.get();
  // Prepared without types, the statement tells what each parameter must be.
  std::optional<DbError> error;
  std::vector<PgOid> expected;
  bool timed_out = false;
  auto on_result = [&](PGresult* res) {
    const auto status = PQresultStatus(res);
    if (status == PGRES_FATAL_ERROR || status == PGRES_NONFATAL_ERROR) {
      if (!error) error = result_error(res);
      return;
    }
    for (int i = 0; i < PQnparams(res); ++i) expected.push_back(PQparamtype(res, i));
  };
  auto send_failed = [&] {
    const std::string message = trimmed_message(PQerrorMessage(conn));
    if (PQstatus(conn) != CONNECTION_OK) mark_broken(message);
    return DbError{DbError::Kind::Client, {}, message};
  };
  if (PQsendPrepare(conn, "", text.c_str(), 0, nullptr) != 1) return fail(send_failed());
  TRY(drain(deadline, timed_out, on_result));
  if (!error && !timed_out) {
    expected.clear();
    if (PQsendDescribePrepared(conn, "") != 1) return fail(send_failed());
    TRY(drain(deadline, timed_out, on_result));
  }
  if (timed_out || (error && error->sqlstate == "57014")) {
    return fail(DbError{DbError::Kind::Timeout, error ? error->sqlstate : "", "statement timed out"});
  }
  if (error) return fail(std::move(*error));
  for (std::size_t i = 0; i < params.size() && i < expected.size(); ++i) {
    const PgParam& param = params[i];
    if (!param.text || param.type == 0 || parameter_fits(param.type, expected[i])) continue;
    return fail(DbError{DbError::Kind::Client,
                        {},
                        "parameter $" + std::to_string(i + 1) + " is bound as " + type_word(param.type) +
                            ", but the statement expects " + type_word(expected[i]) + "; nothing was run"});
  }
  return {};
}

Result<VireonConnection::Collected, DbError> VireonConnection::run_statement(
    std::string_view sql, const std::vector<PgParam>* params, std::chrono::milliseconds limit,
    std::optional<std::size_t> row_cap, std::optional<std::size_t> byte_budget, bool check_types) {
  if (is_broken()) {
    return fail(DbError{DbError::Kind::Client, {}, "connection closed"});
  }
  const bool cancellable = params != nullptr && cancel_.has_value();
  if (cancellable && cancel_->is_cancelled()) {
    return fail(DbError{DbError::Kind::Cancelled, {}, "cancelled by the client"});
  }
  PGconn* conn = conn_.get();
  const auto deadline = Clock::now() + limit;
  const std::string text(sql);
  if (params != nullptr) {
    // libpq reads each value up to its first NUL: such a value would be stored cut short.
    for (std::size_t i = 0; i < params->size(); ++i) {
      const auto& value = (*params)[i].text;
      if (value && value->find('\0') != std::string::npos) {
        return fail(DbError{DbError::Kind::Client,
                            {},
                            "parameter $" + std::to_string(i + 1) +
                                " holds a NUL character, which a text value cannot carry; nothing was run"});
      }
    }
    if (check_types && !params->empty()) TRY(check_parameter_types(text, *params, deadline));
  }
  int sent;
  if (params == nullptr) {
    sent = PQsendQuery(conn, text.c_str());
  } else {
    std::vector<PgOid> types;
    std::vector<const char*> values;
    for (const auto& p : *params) {
      types.push_back(p.type);
      values.push_back(p.text ? p.text->c_str() : nullptr);
    }
    sent = PQsendQueryParams(conn, text.c_str(), static_cast<int>(params->size()), types.data(), values.data(), nullptr,
                             nullptr, /*resultFormat=*/1);
    if (sent == 1) PQsetSingleRowMode(conn);
  }
  if (sent != 1) {
    const std::string message = trimmed_message(PQerrorMessage(conn));
    if (PQstatus(conn) != CONNECTION_OK) mark_broken(message);
    return fail(DbError{DbError::Kind::Client, {}, message});
  }

  // Registered after the send: a cancellation that came before it fires at once and still reaches the
  // statement.
  CancellationToken::Registration cancel_watch;
  if (cancellable) cancel_watch = cancel_on_request();

  Collector collector{row_cap, byte_budget};
  bool timed_out = false;
  TRY(drain(deadline, timed_out, [&](PGresult* raw) { collector.take(raw); }));
  if (PQstatus(conn) != CONNECTION_OK) mark_broken(trimmed_message(PQerrorMessage(conn)));
  return std::move(collector).finish(timed_out, cancellable && cancel_->is_cancelled());
}

void VireonConnection::resolve_type_names(PgRows& rows) {
  std::vector<std::string> unknown;
  for (const auto& column : rows.columns) {
    if (is_builtin_decoded_type(column.type) || type_names_.count(column.type)) continue;
    const std::string id = std::to_string(column.type);
    if (std::find(unknown.begin(), unknown.end(), id) == unknown.end()) unknown.push_back(id);
  }
  if (!unknown.empty()) {
    std::vector<PgParam> params{PgParam::of_text_array(unknown)};
    auto found = run_statement("SELECT oid::int8, typname::text FROM pg_type WHERE oid = ANY($1::oid[])", &params,
                               kCheckLimit, std::nullopt);
    if (found) {
      for (const auto& row : found->rows.rows) {
        const Json id = column_value_to_json(found->rows.columns[0], row.values[0]);
        const Json name = column_value_to_json(found->rows.columns[1], row.values[1]);
        if (id.is_number_integer() && name.is_string())
          type_names_[static_cast<PgOid>(id.get<std::int64_t>())] = name.get<std::string>();
      }
    }
  }
  for (auto& column : rows.columns) {
    if (auto it = type_names_.find(column.type); it != type_names_.end()) column.type_name = it->second;
  }
}

Result<PgRows, DbError> VireonConnection::run(std::string_view sql, const std::vector<PgParam>& params,
                                              std::chrono::milliseconds limit, std::optional<std::size_t> row_cap,
                                              std::optional<std::size_t> byte_budget) {
  auto collected = run_statement(sql, &params, limit, row_cap, byte_budget);
  if (!collected) return fail(std::move(collected).error());
  resolve_type_names(collected->rows);
  return std::move(collected->rows);
}

Result<std::uint64_t, DbError> VireonConnection::run_simple(std::string_view sql, std::chrono::milliseconds limit) {
  auto collected = run_statement(sql, nullptr, limit, std::nullopt);
  if (!collected) return fail(std::move(collected).error());
  return collected->affected;
}

Result<void, DbError> VireonConnection::check() {
  auto done = run_statement("SELECT 1", nullptr, kCheckLimit, std::nullopt);
  if (!done) return fail(std::move(done).error());
  return {};
}

Result<PgRows, QueryError> VireonConnection::query(std::string_view sql, const std::vector<PgParam>& params,
                                                   std::optional<std::size_t> row_cap,
                                                   std::optional<std::size_t> byte_budget) {
  return query_named(sql, params, row_cap, statement_fingerprint(sql), byte_budget);
}

QueryError VireonConnection::query_failure(DbError e, std::string_view fingerprint) const {
  if (e.kind == DbError::Kind::Timeout) return timed_out(fingerprint, std::move(e.sqlstate));
  if (e.kind == DbError::Kind::Cancelled || e.kind == DbError::Kind::OverBudget) {
    return QueryError{e.kind, std::move(e.sqlstate), "Query " + std::string(fingerprint) + " failed: " + e.message};
  }
  std::string described = e.sqlstate.empty() ? e.message : "db error [SQLSTATE " + e.sqlstate + "]";
  return QueryError{e.kind, std::move(e.sqlstate), "Query " + std::string(fingerprint) + " failed: " + described};
}

Result<PgRows, QueryError> VireonConnection::query_named(std::string_view sql, const std::vector<PgParam>& params,
                                                         std::optional<std::size_t> row_cap,
                                                         std::string_view fingerprint,
                                                         std::optional<std::size_t> byte_budget) {
  auto rows = run(sql, params, statement_limit_, row_cap, byte_budget);
  if (rows) return std::move(rows).value();
  return fail(query_failure(std::move(rows).error(), fingerprint));
}

Result<PgRows, QueryError> VireonConnection::query_read_only(std::string_view sql, const std::vector<PgParam>& params,
                                                             std::optional<std::size_t> row_cap,
                                                             std::optional<std::string_view> fingerprint,
                                                             std::optional<std::size_t> byte_budget) {
  const std::string named = fingerprint ? std::string(*fingerprint) : statement_fingerprint(sql);
  const std::string statement = byte_budget ? row_size_guarded(sql, *byte_budget) : std::string(sql);
  auto rows = read_in_one_flight(statement, params, row_cap, named, byte_budget);
  if (!rows) return rows;
  resolve_type_names(*rows);
  return rows;
}

Result<PgRows, QueryError> VireonConnection::read_in_one_flight(std::string_view sql,
                                                                const std::vector<PgParam>& params,
                                                                std::optional<std::size_t> row_cap,
                                                                const std::string& fingerprint,
                                                                std::optional<std::size_t> byte_budget) {
  auto begin_failed = [](DbError e) {
    return QueryError{e.kind, std::move(e.sqlstate), "BEGIN READ ONLY failed: " + e.message};
  };
  if (is_broken()) return fail(begin_failed(DbError{DbError::Kind::Client, {}, "connection closed"}));
  if (cancel_ && cancel_->is_cancelled()) {
    return fail(query_failure(DbError{DbError::Kind::Cancelled, {}, "cancelled by the client"}, fingerprint));
  }
  // libpq reads each value up to its first NUL: such a value would be read cut short.
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].text && params[i].text->find('\0') != std::string::npos) {
      return fail(query_failure(DbError{DbError::Kind::Client,
                                        {},
                                        "parameter $" + std::to_string(i + 1) +
                                            " holds a NUL character, which a text value cannot carry; nothing was run"},
                                fingerprint));
    }
  }

  PGconn* conn = conn_.get();
  // A transaction left open on the session (by a call that failed half-way) ends first; on an idle
  // session that ROLLBACK would only write a warning into the server's log.
  const bool end_open = PQtransactionStatus(conn) != PQTRANS_IDLE;
  auto send_failed = [&] {
    const std::string message = trimmed_message(PQerrorMessage(conn));
    if (PQstatus(conn) != CONNECTION_OK) mark_broken(message);
    return DbError{DbError::Kind::Client, {}, message};
  };
  if (PQenterPipelineMode(conn) != 1) return fail(begin_failed(send_failed()));

  // The flight: [ROLLBACK, sync,] BEGIN READ ONLY, the two limits, the statement, ROLLBACK, sync. The
  // server answers it all at the sync, in one go. A statement that fails makes the server skip the rest
  // up to the sync, the closing ROLLBACK included: that one is then sent on its own afterwards. The
  // server ends the statement (and any lock wait) itself at the limit, as a second line behind the
  // client's cancel request.
  const std::string limit_ms = std::to_string(statement_limit_.count());
  const std::string opening[] = {"BEGIN READ ONLY", "SET LOCAL statement_timeout = " + limit_ms,
                                 "SET LOCAL lock_timeout = " + limit_ms};
  auto send_command = [&](const std::string& text) {
    return PQsendQueryParams(conn, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
  };
  bool sent = !end_open || (send_command("ROLLBACK") && PQpipelineSync(conn) == 1);
  for (const auto& text : opening) sent = sent && send_command(text);
  if (sent) {
    const std::string text(sql);
    std::vector<PgOid> types;
    std::vector<const char*> values;
    for (const auto& p : params) {
      types.push_back(p.type);
      values.push_back(p.text ? p.text->c_str() : nullptr);
    }
    sent = PQsendQueryParams(conn, text.c_str(), static_cast<int>(params.size()), types.data(), values.data(), nullptr,
                             nullptr, /*resultFormat=*/1) == 1 &&
           send_command("ROLLBACK") && PQpipelineSync(conn) == 1;
  }
  if (!sent) {
    // Nothing can be told about what reached the server: the session is not used again.
    DbError e = send_failed();
    mark_broken(e.message);
    return fail(begin_failed(std::move(e)));
  }
  CancellationToken::Registration cancel_watch;
  if (cancel_) cancel_watch = cancel_on_request();

  // The opening part.
  if (auto flushed = flush(Clock::now() + kRollbackLimit); !flushed)
    return fail(begin_failed(std::move(flushed).error()));
  if (end_open) {
    bool timed_out = false;
    auto deadline = Clock::now() + kRollbackLimit;
    if (auto ended = take_statement(deadline, timed_out, [](PGresult*) {}); !ended) {
      return fail(begin_failed(std::move(ended).error()));
    }
    if (auto synced = take_sync(deadline, timed_out); !synced) return fail(begin_failed(std::move(synced).error()));
  }
  // The server answers the opening statements only together with the statement (at the sync), so one
  // time limit covers them all: the statement's, measured from here.
  auto deadline = Clock::now() + statement_limit_;
  bool timed_out = false;
  std::optional<DbError> opening_error;
  for (std::size_t i = 0; i < std::size(opening); ++i) {
    Collector step{};
    if (auto taken = take_statement(deadline, timed_out, [&](PGresult* raw) { step.take(raw); }); !taken) {
      return fail(timed_out ? query_failure(std::move(taken).error(), fingerprint)
                            : begin_failed(std::move(taken).error()));
    }
    auto outcome = std::move(step).finish(false, false);
    if (!outcome && !opening_error) opening_error = std::move(outcome).error();
  }

  // The statement, its rows taken one at a time so that the cap and the budget hold while fetching.
  Collector collector{row_cap, byte_budget};
  if (PQsetSingleRowMode(conn) != 1) spdlog::debug("[vireon-mcp] single-row mode unavailable for this statement");
  if (auto taken = take_statement(deadline, timed_out, [&](PGresult* raw) { collector.take(raw); }); !taken) {
    return fail(opening_error && !timed_out ? begin_failed(std::move(*opening_error))
                                            : query_failure(std::move(taken).error(), fingerprint));
  }
  const bool cancelled = cancel_ && cancel_->is_cancelled();
  cancel_watch.reset();

  // The closing ROLLBACK; its outcome is not reported, but a session that cannot end its transaction is
  // given up.
  {
    bool closing_timed_out = false;
    auto closing_deadline = Clock::now() + kRollbackLimit;
    auto closed = take_statement(closing_deadline, closing_timed_out, [](PGresult*) {});
    if (closed) closed = take_sync(closing_deadline, closing_timed_out);
    if (closed && PQexitPipelineMode(conn) != 1) mark_broken(trimmed_message(PQerrorMessage(conn)));
    // Skipped after a failure in the flight: the transaction is still open (and aborted).
    if (closed && !is_broken() && PQtransactionStatus(conn) != PQTRANS_IDLE)
      (void)run_simple("ROLLBACK", kRollbackLimit);
  }

  if (opening_error) {
    // A cancel request (the client's, or the one sent at the time limit) that reached an opening
    // statement ended the call as it would have ended the statement.
    if (opening_error->sqlstate == "57014" && (cancelled || timed_out)) {
      return fail(query_failure(std::move(Collector{}).finish(timed_out, cancelled).error(), fingerprint));
    }
    return fail(begin_failed(std::move(*opening_error)));
  }
  auto collected = std::move(collector).finish(timed_out, cancelled);
  if (!collected) return fail(query_failure(std::move(collected).error(), fingerprint));
  return std::move(collected->rows);
}

Result<void, DbError> VireonConnection::end_open_transaction(std::chrono::milliseconds limit) {
  if (!is_broken() && PQtransactionStatus(conn_.get()) == PQTRANS_IDLE) return {};
  auto ended = run_simple("ROLLBACK", limit);
  if (!ended) return fail(std::move(ended).error());
  return {};
}

Result<std::uint64_t, QueryError> VireonConnection::execute(std::string_view sql, const std::vector<PgParam>& params) {
  const std::string fingerprint = statement_fingerprint(sql);
  // A write binds typed values: each must be of the type its column takes, never converted on the way.
  auto collected = run_statement(sql, &params, statement_limit_, std::size_t{0}, std::nullopt, /*check_types=*/true);
  if (collected) return collected->affected;
  DbError& e = collected.error();
  if (e.kind == DbError::Kind::Timeout) return fail(timed_out(fingerprint, std::move(e.sqlstate)));
  return fail(QueryError{e.kind, std::move(e.sqlstate), "Query " + fingerprint + " failed: " + e.message});
}

Result<WriteCapability, QueryError> VireonConnection::write_capability() {
  auto rows = run(kProbeStatement, {}, kProbeLimit);
  if (!rows) {
    DbError& e = rows.error();
    if (e.kind == DbError::Kind::Timeout) {
      return fail(QueryError{e.kind, std::move(e.sqlstate), "Read-only capability probe timed out after 10s"});
    }
    return fail(QueryError{e.kind, std::move(e.sqlstate), "Read-only capability probe failed: " + e.message});
  }
  if (rows->rows.size() != 1 || rows->columns.size() != 3) {
    return fail(QueryError{
        DbError::Kind::Client, {}, "Read-only capability probe failed: query returned an unexpected number of rows"});
  }
  WriteCapability capability;
  std::int64_t* fields[] = {&capability.writable_tables, &capability.creatable_schemas,
                            &capability.callable_definer_fns};
  for (std::size_t c = 0; c < 3; ++c) {
    const Json value = row_value_to_json(*rows, 0, c);
    if (!value.is_number_integer()) {
      return fail(QueryError{DbError::Kind::Client,
                             {},
                             "Read-only capability probe failed: error retrieving column " + std::to_string(c)});
    }
    *fields[c] = value.get<std::int64_t>();
  }
  return capability;
}

} // namespace corvella::connector
