#pragma once

// The session slot the server's tools share, and the check-or-reconnect every tool runs before it uses
// the session.

#include <chrono>
#include <optional>
#include <string>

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

} // namespace corvella::connector
