#pragma once

// One attempt to open a PostgreSQL session on libpq, shared by the connector's session and the desktop
// program's connection test, so both speak to a practice database with the same transport security.
//
// An attempt is either verified TLS (libpq's verify-full: the certificate chain against the system's
// trust store, and the host name) or plain (disable). The modes a person chooses ("prefer",
// "require") are built from these two by the callers: "prefer" tries TLS and falls back to plain only
// when the server declines TLS, never after a failed handshake or certificate check.
//
//   auto conn = pg::connect_once({.host = h, .port = 5432, ..., .transport = pg::Transport::VerifiedTls});
//   if (!conn && conn.error().declined_tls) conn = pg::connect_once({... .transport = pg::Transport::Plain});

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "util/result.hpp"

struct pg_conn;

namespace corvella::pg {

using Clock = std::chrono::steady_clock;
using ConnPtr = std::unique_ptr<pg_conn, void (*)(pg_conn*)>;

enum class Transport { VerifiedTls, Plain };

struct ConnectRequest {
  std::string host;
  std::uint16_t port = 5432;
  std::string database;
  std::string username;
  std::string password; // never part of a failure text or a log line
  Transport transport = Transport::VerifiedTls;
  // Each address libpq tries gets this long (TCP, TLS, authentication).
  std::chrono::milliseconds attempt_limit{5'000};
  // The whole attempt ends here, whatever it is doing.
  std::optional<Clock::time_point> deadline;
  // Sent as the session's client_encoding; absent leaves the server's default in place.
  std::optional<std::string> client_encoding;
};

// What kind of operating-system failure ended a connect that never reached PostgreSQL.
enum class IoFailure { Refused, TimedOut, Other };

struct ConnectFailure {
  std::optional<std::string> sqlstate; // the server's, when it answered
  // libpq's lines joined with " <- " (one per address tried, plus hints), SQLSTATE and LOCATION taken out.
  std::string chain;
  std::optional<IoFailure> io;
  bool declined_tls = false; // the server answered the TLS request with "no"
};

Result<ConnPtr, ConnectFailure> connect_once(const ConnectRequest& request);

// Where verified TLS finds the system's trust store: OpenSSL's own variable (SSL_CERT_FILE) when set,
// otherwise OpenSSL's default bundle.
std::string trust_store_file();

// Reads libpq's verbose message of a failed connect.
ConnectFailure describe_failed_connect(const std::string& message);

// Waits until the session's socket is readable (or writable) or the deadline passes.
enum class Wait { Ready, Timeout, Failed };
Wait wait_socket(pg_conn* conn, bool for_write, Clock::time_point deadline);
// Whether the session's socket turns readable within `spin`, looked at without sleeping. For an answer
// that is due within microseconds: a thread put to sleep and woken for it pays, on a virtual machine,
// about what the server's whole answer costs.
bool readable_within(pg_conn* conn, std::chrono::microseconds spin);

// libpq's message without its trailing line breaks and blanks.
std::string trimmed_message(const char* message);

} // namespace corvella::pg
