#pragma once

// The direct connection test: a short PostgreSQL session from this program straight to the practice
// database, which reads the practice's customer number (Kundennummer) and closes again. The answer is
// an outcome with a short error code on failure; a success is parked (ParkedProbes) under a fresh id.
// The test writes no log lines: its settings hold a password.
//
// Transport security is that of the connector: Disable is plain; Prefer is verified TLS (system trust
// store, host name) and plain only when the server declines TLS; Require is verified TLS only. A failed
// handshake or certificate check is never retried without TLS.
//
//   ProbeOutcome outcome = probe(params, parked);   // {ok, error_code | connection_id, kundennummer}

#include <chrono>
#include <optional>
#include <string>

#include "connections/failure_code.hpp"
#include "connections/parked_probes.hpp"
#include "connections/probe_records.hpp"
#include "connections/ssl_mode.hpp"
#include "pg/connect.hpp"

namespace corvella::connections {

// The error codes of a test.
namespace probe_code {
inline constexpr const char* kIncomplete = "incomplete";
inline constexpr const char* kBadPort = "bad_port";
inline constexpr const char* kBadSslMode = "bad_ssl_mode";
inline constexpr const char* kTlsFailed = "tls_failed";
inline constexpr const char* kTimeout = "timeout";
inline constexpr const char* kAuthFailed = "auth_failed";
inline constexpr const char* kNoDatabase = "no_database";
inline constexpr const char* kTlsRequired = "tls_required";
inline constexpr const char* kRefused = "refused";
inline constexpr const char* kUnreachable = "unreachable";
inline constexpr const char* kOther = "other";
inline constexpr const char* kNoKundennummer = "no_kundennummer";
inline constexpr const char* kAmbiguousKundennummer = "ambiguous_kundennummer";
} // namespace probe_code

struct ProbeLimits {
  // The whole connect: address resolution, TCP, TLS, authentication and start-up.
  std::chrono::milliseconds connect{10'000};
  // Each TCP connection attempt.
  std::chrono::milliseconds attempt{8'000};
};

// The code of a failed connect or query: by SQLSTATE when the server sent one, else by the kind of
// operating-system failure, else "other".
std::string error_code_for(const std::optional<std::string>& sqlstate, const std::optional<pg::IoFailure>& io);

// A session to the settings' database with the given mode (the settings' own ssl_mode text is not
// read). Closing is dropping the pointer.
Result<pg::ConnPtr, FailureCode> try_connect(const ProbeParams& params, SslMode mode, const ProbeLimits& limits = {});

// The trimmed customer number from the practice settings table; the session must speak UTF8.
Result<std::string, FailureCode> read_kundennummer(pg_conn* session);

// Checks the settings, connects, reads the customer number and parks the success in `parked`.
ProbeOutcome probe(const ProbeParams& params, ParkedProbes& parked, const ProbeLimits& limits = {});

} // namespace corvella::connections
