/*
 * Tests a set of connection settings by opening a PostgreSQL session, reading one customer number
 * and closing the session again. Control runs through probe: checks that need no network, then
 * try_connect, then read_kundennummer, and only after all of them succeed is the result parked.
 * Each step reports failure as a FailureCode, which probe turns into a failed outcome, so the
 * first failing step decides the code. Connect and query failures share error_code_for, so both
 * map an SQLSTATE in the same way.
 */
#include "connections/probe.hpp"

#include <libpq-fe.h>

#include <fstream>
#include <memory>
#include <vector>

#include "util/text.hpp"

namespace corvella::connections {
namespace {

const char* const kKundennummerQuery = "SELECT wert FROM systemeinstellungelement WHERE bezeichner = 'kundennummer'";

using ResultPtr = std::unique_ptr<PGresult, decltype(&PQclear)>;

// The pointer clears the result on every return path. PQexec may give null when it cannot run the
// command; libpq then reports a fatal status, so callers need only check the status.
ResultPtr run(pg_conn* session, const char* sql) {
  return ResultPtr(PQexec(session, sql), &PQclear);
}

bool blank(std::string_view text) {
  return trim_unicode(text).empty();
}

// The TLS client needs the system's trust store before anything is sent; without it no verified
// session can be made.
bool trust_store_readable() {
  std::ifstream in(pg::trust_store_file());
  return in.good();
}

// The deadline is a fixed point in time passed in by the caller, so that a second attempt does not
// start a new time budget.
Result<pg::ConnPtr, pg::ConnectFailure> connect_with(const ProbeParams& params, pg::Transport transport,
                                                     const ProbeLimits& limits, pg::Clock::time_point deadline) {
  return pg::connect_once(pg::ConnectRequest{.host = params.host,
                                             .port = params.port,
                                             .database = params.database,
                                             .username = params.username,
                                             .password = params.password,
                                             .transport = transport,
                                             .attempt_limit = limits.attempt,
                                             .deadline = deadline,
                                             .client_encoding = std::nullopt});
}

} // namespace

// An SQLSTATE outranks the I/O failure when both are given. For example, 28P01 gives auth_failed,
// while an unlisted state such as 42P01 gives other without a look at `io`.
std::string error_code_for(const std::optional<std::string>& sqlstate, const std::optional<pg::IoFailure>& io) {
  if (sqlstate) {
    if (*sqlstate == "28P01" || *sqlstate == "28000") return probe_code::kAuthFailed;
    if (*sqlstate == "3D000") return probe_code::kNoDatabase;
    if (*sqlstate == "08P01" || *sqlstate == "08006") return probe_code::kTlsRequired;
    return probe_code::kOther;
  }
  if (io) {
    switch (*io) {
      case pg::IoFailure::Refused:
        return probe_code::kRefused;
      case pg::IoFailure::TimedOut:
        return probe_code::kTimeout;
      case pg::IoFailure::Other:
        return probe_code::kUnreachable;
    }
  }
  return probe_code::kOther;
}

Result<pg::ConnPtr, FailureCode> try_connect(const ProbeParams& params, SslMode mode, const ProbeLimits& limits) {
  // Plain mode never uses the trust store, so an unreadable one does not stop it.
  if (mode != SslMode::Disable && !trust_store_readable()) return fail(FailureCode{probe_code::kTlsFailed});
  // One deadline covers both attempts: with the default 10 s, a TLS refusal after 3 s leaves 7 s
  // for the plain one.
  const auto deadline = pg::Clock::now() + limits.connect;
  const auto first = mode == SslMode::Disable ? pg::Transport::Plain : pg::Transport::VerifiedTls;
  auto conn = connect_with(params, first, limits, deadline);
  // Prefer: a server that says no to TLS is used plain. Require: the attempt ends there, as a server
  // that asks for another transport than the one required.
  if (!conn && conn.error().declined_tls && mode == SslMode::Prefer) {
    // Replaces the first result, so a failure reported below is that of the plain attempt.
    conn = connect_with(params, pg::Transport::Plain, limits, deadline);
  } else if (!conn && conn.error().declined_tls && mode == SslMode::Require) {
    return fail(FailureCode{probe_code::kTlsRequired});
  }
  if (!conn) return fail(FailureCode{error_code_for(conn.error().sqlstate, conn.error().io)});
  return std::move(conn).value();
}

// Only a readable answer that names another encoding ends the read here: "UTF8" passes, "LATIN1"
// gives other. If SHOW fails or returns nothing, the query below still runs.
Result<std::string, FailureCode> read_kundennummer(pg_conn* session) {
  // A session that does not speak UTF8 would hand over the customer number in another encoding.
  if (auto encoding = run(session, "SHOW client_encoding");
      PQresultStatus(encoding.get()) == PGRES_TUPLES_OK && PQntuples(encoding.get()) >= 1 &&
      PQnfields(encoding.get()) >= 1 && !PQgetisnull(encoding.get(), 0, 0)) {
    const std::string value(PQgetvalue(encoding.get(), 0, 0),
                            static_cast<std::size_t>(PQgetlength(encoding.get(), 0, 0)));
    if (is_valid_utf8(value) && to_lower_ascii(value) != "utf8") return fail(FailureCode{probe_code::kOther});
  }

  auto rows = run(session, kKundennummerQuery);
  if (PQresultStatus(rows.get()) != PGRES_TUPLES_OK) {
    // Null when the failure did not come with an SQLSTATE, for instance after a lost connection;
    // the code is then other.
    const char* sqlstate = PQresultErrorField(rows.get(), PG_DIAG_SQLSTATE);
    return fail(FailureCode{
        error_code_for(sqlstate != nullptr ? std::optional<std::string>(sqlstate) : std::nullopt, std::nullopt)});
  }
  std::vector<std::string> values;
  for (int r = 0; r < PQntuples(rows.get()); ++r) {
    // Null and non-UTF-8 values are dropped before counting, so a null row beside "4711" still
    // yields 4711. Blank values do count: "" beside "4711" is ambiguous, and so are two equal
    // values.
    if (PQnfields(rows.get()) < 1 || PQgetisnull(rows.get(), r, 0)) continue;
    std::string value(PQgetvalue(rows.get(), r, 0), static_cast<std::size_t>(PQgetlength(rows.get(), r, 0)));
    if (!is_valid_utf8(value)) continue;
    values.push_back(std::move(value));
  }
  if (values.empty()) return fail(FailureCode{probe_code::kNoKundennummer});
  if (values.size() > 1) return fail(FailureCode{probe_code::kAmbiguousKundennummer});
  // A view into `values`, hence the copy made on return.
  const std::string_view trimmed = trim_unicode(values.front());
  if (trimmed.empty()) return fail(FailureCode{probe_code::kNoKundennummer});
  return std::string(trimmed);
}

ProbeOutcome probe(const ProbeParams& params, ParkedProbes& parked, const ProbeLimits& limits) {
  // Blankness is only tested; the settings go on to the connector and the parking untrimmed. An
  // empty password is not refused.
  if (blank(params.host) || blank(params.database) || blank(params.username)) {
    return ProbeOutcome::failed(probe_code::kIncomplete);
  }
  if (params.port == 0) return ProbeOutcome::failed(probe_code::kBadPort);
  const auto mode = parse_ssl_mode(params.ssl_mode);
  if (!mode) return ProbeOutcome::failed(probe_code::kBadSslMode);

  auto session = try_connect(params, *mode, limits);
  if (!session) return ProbeOutcome::failed(std::move(session.error().code));
  auto kundennummer = read_kundennummer(session->get());
  // Closes the session before parking; the customer number is already a string of its own.
  session->reset();
  if (!kundennummer) return ProbeOutcome::failed(std::move(kundennummer.error().code));

  // Parking gets a copy, because the outcome below moves the number out.
  std::string id = parked.park(params, *kundennummer);
  return ProbeOutcome{true, std::nullopt, std::move(id), std::move(kundennummer).value()};
}

} // namespace corvella::connections
