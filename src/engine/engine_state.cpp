/*
 * Ties a turn's start and end, the person's answers and the cancel command to one shared state. A
 * turn's token sits in a map keyed by chat behind the slot's read/write lock; approvals wait in
 * two brokers with locks of their own. Cancelling goes through the tokens first and the brokers
 * second, filtered by the same optional chat id.
 */
#include "engine/engine_state.hpp"

#include <spdlog/spdlog.h>

#include "util/text.hpp"

namespace corvella::engine {

EngineState& engine_state() {
  static EngineState state;
  return state;
}

void install_turn_token(SharedSlot<TurnTokens>& tokens, const std::string& session_id, CancellationToken token) {
  auto held = tokens.write();
  // The slot starts without a map, so the first turn to install a token creates it.
  if (!*held) held->emplace();
  (**held).insert_or_assign(session_id, std::move(token));
}

void clear_turn_token(SharedSlot<TurnTokens>& tokens, const std::string& session_id, const CancellationToken& token) {
  auto held = tokens.write();
  if (!*held) return;
  if (auto found = (**held).find(session_id); found != (**held).end() && found->second.same_as(token))
    (**held).erase(found);
}

AppResult<void> respond_to_write_approval(PendingApprovals& writes, std::string_view request_id, bool approved,
                                          std::optional<std::string> organization_id) {
  std::optional<Decision> decision;
  if (approved) {
    if (!organization_id || trim_unicode(*organization_id).empty()) {
      return fail(
          AppError::config("cannot approve a write without an active organisation — refusing rather than "
                           "attributing it to a default (see [2e])"));
    }
    // Trimming serves only the blank test: an id with a space at either end is passed on with that
    // space.
    decision = Decision::approved(std::move(*organization_id));
  } else {
    decision = Decision::denied(std::move(organization_id));
  }
  spdlog::info("[VIREON][16c] human answered write approval '{}': {}", escaped_text(request_id),
               approved ? "APPROVED" : "DENIED");
  return writes.resolve(request_id, std::move(*decision));
}

void cancel_operation(EngineState& state, const std::optional<std::string>& session_id) {
  spdlog::info("[CANCEL-OPERATION] 🛑 Command invoked");
  // This guard lives until the function returns, so it also covers the withdrawals below.
  const auto tokens = state.turn_tokens.read();
  std::size_t cancelled = 0;
  if (*tokens) {
    for (const auto& [session, token] : **tokens) {
      if (session_id && session != *session_id) continue;
      spdlog::info("[CANCEL-OPERATION] ✅ Token found, calling cancel()");
      token.cancel();
      ++cancelled;
    }
  }
  // Finding no token changes only the log line; approvals are withdrawn either way.
  if (cancelled > 0) {
    spdlog::info("[CANCEL-OPERATION] 🎯 Token.cancel() completed - stream should stop");
  } else {
    spdlog::warn("[CANCEL-OPERATION] ⚠️  No cancel token found");
  }
  // Used only after the loop above, so a turn woken by its denial finds its token already
  // cancelled.
  auto withdraw = [&session_id](PendingApprovals& broker) {
    return session_id ? broker.deny_session(*session_id) : broker.deny_all();
  };
  if (const std::size_t writes = withdraw(state.write_approvals); writes > 0) {
    spdlog::info("[CANCEL-OPERATION] [16c] denied {} write approval(s) in flight", writes);
  }
  if (const std::size_t actions = withdraw(state.local_action_approvals); actions > 0) {
    spdlog::info("[CANCEL-OPERATION] denied {} local action(s) awaiting approval", actions);
  }
}

} // namespace corvella::engine
