#pragma once

// The session slot the server's tools share, and the check-or-reconnect every tool runs before it uses
// the session.

#include <chrono>
#include <optional>
#include <string>
#include <type_traits>

#include "db/connection.hpp"
#include "db/session_lock.hpp"
#include "settings/vireon_config.hpp"
#include "util/result.hpp"

namespace corvella::connector {

struct SessionSlot {
  FifoMutex lock;
  std::optional<VireonConnection> connection; // only touched while `lock` is held
  std::chrono::milliseconds statement_limit = VireonConnection::kDefaultStatementLimit;
  // The token of the call that holds the session (set with the lock held): ensure_connected hands it to
  // the connection, so the client's cancel reaches the statement that call runs.
  CancellationToken call_cancel;
};

// With the slot's lock held: reuse the session when it answers "SELECT 1" within 5 seconds, otherwise
// open a new one; then the session watches `call_cancel`. On failure the slot keeps what it held and the connect's
// message is returned.
Result<void, ConnectError> ensure_connected(SessionSlot& slot, const VireonConfig& config);

// With the slot's lock held: keep the session libpq still holds open, without a statement to check it,
// or open a new one; then the session watches `call_cancel`. Only for reads through run_read, which
// notice a session lost on the way.
Result<void, ConnectError> open_session(SessionSlot& slot, const VireonConfig& config);

// With the slot's lock held: runs `read` (a read, safe to run twice; it returns a Result whose error
// has a DbError kind) on the slot's session. The session is not checked first: the read's own first
// statement shows whether it answers. When a reused session turns out lost during the read, a new one
// is opened as ensure_connected opens it and the read runs once more, so a read costs a round trip
// less than a check before it and still survives a restarted server.
template <typename Read>
auto run_read(SessionSlot& slot, const VireonConfig& config, Read&& read)
    -> Result<std::invoke_result_t<Read&, VireonConnection&>, ConnectError> {
  const bool reused = slot.connection.has_value() && !slot.connection->is_broken();
  TRY(open_session(slot, config));
  auto outcome = read(*slot.connection);
  // A read that ran out of time or was cancelled is not run again, whatever became of the session.
  const auto kind = outcome ? DbError::Kind::Client : outcome.error().kind;
  if (outcome || !reused || (kind != DbError::Kind::Client && kind != DbError::Kind::Server) ||
      !slot.connection->is_broken()) {
    return outcome;
  }
  TRY(ensure_connected(slot, config));
  return read(*slot.connection);
}

} // namespace corvella::connector
