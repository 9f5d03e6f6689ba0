/*
 * Gets the slot a session and hands it the call's cancel token. One path sends a statement to see
 * whether the held session answers; the other goes by is_broken alone and falls back to the first
 * when no session can be kept.
 */
#include "db/session.hpp"

#include <spdlog/spdlog.h>

namespace corvella::connector {

Result<void, ConnectError> ensure_connected(SessionSlot& slot, const VireonConfig& config) {
  if (slot.connection) {
    slot.connection->watch_cancel(slot.call_cancel);
    if (slot.connection->is_broken()) {
      spdlog::warn("Connection check failed: {}", "connection closed");
    } else {
      auto checked = slot.connection->check();
      if (checked) {
        spdlog::debug("Connection check: OK");
        return {};
      }
      if (checked.error().kind == DbError::Kind::Timeout) {
        spdlog::warn("Connection check timed out after 5s");
      } else {
        spdlog::warn("Connection check failed: {}", checked.error().message);
      }
    }
  }
  auto opened = VireonConnection::connect(config, slot.statement_limit);
  if (!opened) return fail(std::move(opened).error());
  slot.connection = std::move(opened).value();
  // connect gets only the settings and the statement limit, so the new session learns the call's
  // token here.
  slot.connection->watch_cancel(slot.call_cancel);
  return {};
}

Result<void, ConnectError> open_session(SessionSlot& slot, const VireonConfig& config) {
  if (slot.connection && !slot.connection->is_broken()) {
    slot.connection->watch_cancel(slot.call_cancel);
    return {};
  }
  return ensure_connected(slot, config);
}

} // namespace corvella::connector
