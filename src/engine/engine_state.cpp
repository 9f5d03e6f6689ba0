#include "engine/engine_state.hpp"

#include <spdlog/spdlog.h>

#include "util/text.hpp"

namespace corvella::engine {

EngineState& engine_state() {
  static EngineState state;
  return state;
}

void install_turn_token(SharedSlot<CancellationToken>& slot, CancellationToken token) {
  *slot.write() = std::move(token);
}

void clear_turn_token(SharedSlot<CancellationToken>& slot, const CancellationToken& token) {
  auto held = slot.write();
  if (*held && (*held)->same_as(token)) held->reset();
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
    decision = Decision::approved(std::move(*organization_id));
  } else {
    decision = Decision::denied(std::move(organization_id));
  }
  spdlog::info("[VIREON][16c] human answered write approval '{}': {}", escaped_text(request_id),
               approved ? "APPROVED" : "DENIED");
  return writes.resolve(request_id, std::move(*decision));
}

void cancel_operation(EngineState& state) {
  spdlog::info("[CANCEL-OPERATION] 🛑 Command invoked");
  const auto token = state.cancel_token.read();
  if (*token) {
    spdlog::info("[CANCEL-OPERATION] ✅ Token found, calling cancel()");
    (*token)->cancel();
    spdlog::info("[CANCEL-OPERATION] 🎯 Token.cancel() completed - stream should stop");
  } else {
    spdlog::warn("[CANCEL-OPERATION] ⚠️  No cancel token found");
  }
  if (const std::size_t writes = state.write_approvals.deny_all(); writes > 0) {
    spdlog::info("[CANCEL-OPERATION] [16c] denied {} write approval(s) in flight", writes);
  }
  if (const std::size_t actions = state.local_action_approvals.deny_all(); actions > 0) {
    spdlog::info("[CANCEL-OPERATION] denied {} local action(s) awaiting approval", actions);
  }
}

} // namespace corvella::engine
