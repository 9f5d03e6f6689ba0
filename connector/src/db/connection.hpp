#pragma once

// The connector's one session to the practice database, on libpq.
//
// Transport security is built from libpq's verify-full and disable only: Require verifies the server's
// certificate chain (system trust store) and name; Prefer does the same and falls back to a plain
// session only when the server declines TLS, never after a failed handshake or certificate check.
//
// Statements run with the extended protocol (bound parameters, binary results). Every statement has a
// time limit: at the deadline a cancel request is sent; a session whose statement cannot be cancelled
// within a grace period is marked broken and is replaced by the next ensure_connected.
//
// A read-only query goes to the server in one flight (libpq's pipeline mode): the opening of its READ
// ONLY transaction, the statement and the closing ROLLBACK are sent together, so across a LAN or VPN a
// read costs one round trip instead of one per statement.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/rows.hpp"
#include "settings/vireon_config.hpp"
#include "util/cancellation.hpp"
#include "util/result.hpp"

struct pg_conn;
struct pg_result;

namespace corvella::connector {

// A failed statement, before it is turned into the texts the tools show.
struct DbError {
  enum class Kind {
    Timeout,    // the time limit passed (cancel sent) or the server's statement_timeout fired
    Server,     // the server reported an error (sqlstate set)
    Client,     // libpq failed (connection lost, protocol trouble)
    Cancelled,  // the client cancelled the call: the statement was cancelled on the server or never sent
    OverBudget, // the rows passed the fetch's byte budget; the rest were read and discarded
  };
  Kind kind = Kind::Client;
  std::string sqlstate;
  // The client error's own message: for a server error "db error: ERROR: <server text>".
  std::string message;
};

// A connect that failed, with the sentence the tools show for it (see classify_connect_error_code).
struct ConnectError {
  std::optional<std::string> sqlstate; // the server's, when it answered
  std::string message;
};

// A failed query, execute or probe, with the text the tools show for it. Callers that decide by the
// cause read `kind` and `sqlstate`, never the text.
struct QueryError {
  DbError::Kind kind = DbError::Kind::Client;
  std::string sqlstate; // set when the server reported the error
  std::string message;  // "Query {fp} failed: ...", "Query timed out after {N}s (query {fp})", ...
};

// The three counts of the write-capability probe.
struct WriteCapability {
  std::int64_t writable_tables = 0;
  std::int64_t creatable_schemas = 0;
  std::int64_t callable_definer_fns = 0;

  std::string describe() const;
};

// The message of a failed connect, from the server's SQLSTATE (if any), the failure's chain text and
// the requested mode.
std::string classify_connect_error_code(const std::optional<std::string>& sqlstate, std::string_view chain,
                                        SslMode mode);

// "5.004218s", "12.5ms", "850µs": a duration with its unit, for log lines.
std::string format_duration(std::chrono::nanoseconds elapsed);

// The 16-hex-digit FNV-1a fingerprint that names a statement in failure texts.
std::string statement_fingerprint(std::string_view sql);

class VireonConnection {
 public:
  static constexpr std::chrono::milliseconds kDefaultStatementLimit{30'000};
  static constexpr std::chrono::milliseconds kConnectAttemptLimit{5'000};
  static constexpr std::chrono::milliseconds kCheckLimit{5'000};
  static constexpr std::chrono::milliseconds kProbeLimit{10'000};

  // Opens a session, proves (or fails to prove) that READ ONLY is enforced on it, and returns it.
  // `statement_limit` is the per-statement time limit of query, query_read_only and execute.
  static Result<VireonConnection, ConnectError> connect(
      const VireonConfig& config, std::chrono::milliseconds statement_limit = kDefaultStatementLimit);

  VireonConnection(VireonConnection&&) noexcept;
  VireonConnection& operator=(VireonConnection&&) noexcept;
  ~VireonConnection();

  // True only when the READ ONLY probe proved that the server refuses a write in a READ ONLY transaction.
  bool read_only_enforced() const { return read_only_enforced_; }
  // The connection was lost or a statement could not be cancelled: only replacing it helps.
  bool is_broken() const;
  // The backend's process id (for tests that look the session up in pg_stat_activity).
  int backend_pid() const;
  std::chrono::milliseconds statement_limit() const { return statement_limit_; }

  // Statements with bound parameters run from now on are cancelled on the server when `token` is (the
  // client cancelled its call), and one not yet sent is not sent. BEGIN, ROLLBACK, COMMIT and the check
  // use the simple protocol and are never cancelled by it, so a cancelled call still ends its transaction.
  void watch_cancel(CancellationToken token) { cancel_ = std::move(token); }

  // Rows of one statement, or "Query timed out after {N}s (query {fp})" / "Query {fp} failed: db error
  // [SQLSTATE {}]". `row_cap` keeps at most that many rows while fetching; the rest are discarded.
  // `byte_budget` bounds the bytes of the values kept: past it the call fails with Kind::OverBudget.
  Result<PgRows, QueryError> query(std::string_view sql, const std::vector<PgParam>& params = {},
                                   std::optional<std::size_t> row_cap = std::nullopt,
                                   std::optional<std::size_t> byte_budget = std::nullopt);
  // The same inside a READ ONLY transaction (with statement_timeout and lock_timeout set to the limit)
  // that is always rolled back; a transaction left open on the session is rolled back first. All of it
  // is sent in one flight. A caller that wraps its caller's text passes that text's fingerprint, so
  // every line and answer of one call names the same one. With a `byte_budget` the text must be a query
  // that can stand as a subquery: it is wrapped so that the server measures each row and refuses one
  // past the budget before sending it (Kind::OverBudget), and the values kept are held to it too.
  Result<PgRows, QueryError> query_read_only(std::string_view sql, const std::vector<PgParam>& params = {},
                                             std::optional<std::size_t> row_cap = std::nullopt,
                                             std::optional<std::string_view> fingerprint = std::nullopt,
                                             std::optional<std::size_t> byte_budget = std::nullopt);
  // Rows changed, or the failure text with the client's own message.
  Result<std::uint64_t, QueryError> execute(std::string_view sql, const std::vector<PgParam>& params = {});

  // The catalogue probe of what this role could change; bounded to 10 seconds.
  Result<WriteCapability, QueryError> write_capability();

  // "SELECT 1" with the simple protocol, bounded to 5 seconds.
  Result<void, DbError> check();

  // One statement with the extended protocol and a time limit of the caller's choice.
  Result<PgRows, DbError> run(std::string_view sql, const std::vector<PgParam>& params, std::chrono::milliseconds limit,
                              std::optional<std::size_t> row_cap = std::nullopt,
                              std::optional<std::size_t> byte_budget = std::nullopt);
  // One statement without parameters with the simple protocol (BEGIN, COMMIT, ROLLBACK, SET).
  Result<std::uint64_t, DbError> run_simple(std::string_view sql, std::chrono::milliseconds limit);
  // "ROLLBACK", sent only when libpq says a transaction is open on the session: a ROLLBACK outside one
  // would only write "there is no transaction in progress" into the server's log.
  Result<void, DbError> end_open_transaction(std::chrono::milliseconds limit);

 private:
  struct Collected;
  struct Collector;
  explicit VireonConnection(pg_conn* conn, std::chrono::milliseconds statement_limit);
  // A text parameter that holds a NUL is refused before anything is sent. With `check_types`, the
  // statement is first prepared and described, and a parameter bound with another type than the one the
  // server expects is refused.
  Result<Collected, DbError> run_statement(std::string_view sql, const std::vector<PgParam>* params,
                                           std::chrono::milliseconds limit, std::optional<std::size_t> row_cap,
                                           std::optional<std::size_t> byte_budget = std::nullopt,
                                           bool check_types = false);
  // Waits for each result of the request just sent and hands it over, cancelling at the deadline.
  Result<void, DbError> drain(std::chrono::steady_clock::time_point deadline, bool& timed_out,
                              const std::function<void(pg_result*)>& on_result);
  // Sends what libpq holds for the session.
  Result<void, DbError> flush(std::chrono::steady_clock::time_point deadline);
  // The next result of the session (nullptr ends one statement's results), waiting for it: at the
  // deadline a cancel request is sent and the deadline moves by the grace; past that the session is
  // given up. The caller owns the result.
  Result<pg_result*, DbError> next_result(std::chrono::steady_clock::time_point& deadline, bool& timed_out);
  // One statement's results inside a flight, up to the end of them (the deadline as next_result moves it).
  Result<void, DbError> take_statement(std::chrono::steady_clock::time_point& deadline, bool& timed_out,
                                       const std::function<void(pg_result*)>& on_result);
  // The synchronisation point that closes a part of a flight.
  Result<void, DbError> take_sync(std::chrono::steady_clock::time_point& deadline, bool& timed_out);
  Result<PgRows, QueryError> read_in_one_flight(std::string_view sql, const std::vector<PgParam>& params,
                                                std::optional<std::size_t> row_cap, const std::string& fingerprint,
                                                std::optional<std::size_t> byte_budget);
  // A registration that sends a cancel request for the running statement when the call's token is cancelled.
  CancellationToken::Registration cancel_on_request();
  QueryError query_failure(DbError error, std::string_view fingerprint) const;
  Result<void, DbError> check_parameter_types(const std::string& text, const std::vector<PgParam>& params,
                                              std::chrono::steady_clock::time_point deadline);
  Result<PgRows, QueryError> query_named(std::string_view sql, const std::vector<PgParam>& params,
                                         std::optional<std::size_t> row_cap, std::string_view fingerprint,
                                         std::optional<std::size_t> byte_budget);
  void resolve_type_names(PgRows& rows);
  void mark_broken(std::string_view why);
  QueryError timed_out(std::string_view fingerprint, std::string sqlstate) const;

  std::unique_ptr<pg_conn, void (*)(pg_conn*)> conn_;
  bool read_only_enforced_ = false;
  bool broken_ = false;
  std::chrono::milliseconds statement_limit_;
  std::unordered_map<PgOid, std::string> type_names_;
  std::optional<CancellationToken> cancel_;
};

} // namespace corvella::connector
