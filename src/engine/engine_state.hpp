#pragma once

// The engine's process-wide state, created empty on first use and kept for the life of the process:
//
// - the engine slot: the Orchestrator once start-up has built it. A turn holds it for reading from its
//   start until its messages are stored; registering a model backend takes it for writing, and a
//   waiting writer holds back the readers that come after it;
// - the turns' cancellation tokens, one per chat: Stop in one chat cancels that chat's turn only;
// - the two approval brokers: practice-database writes and local actions.
//
// Commands reach it through engine_state(); tests build an EngineState of their own.

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/approvals.hpp"
#include "engine/orchestrator.hpp"
#include "engine/shared_slot.hpp"
#include "errors/app_error.hpp"
#include "util/cancellation.hpp"

namespace corvella::engine {

// The tokens of the turns that run, by the chat they run in.
using TurnTokens = std::unordered_map<std::string, CancellationToken>;

struct EngineState {
  SharedSlot<Orchestrator> orchestrator;
  SharedSlot<TurnTokens> turn_tokens;
  PendingApprovals write_approvals;
  PendingApprovals local_action_approvals;
};

// The process-wide state.
EngineState& engine_state();

// Puts a new turn's token in its chat's place; a token already there is dropped, not cancelled.
void install_turn_token(SharedSlot<TurnTokens>& tokens, const std::string& session_id, CancellationToken token);
// Empties the chat's place only while it still holds `token`: a turn that ends leaves a later turn's
// token alone.
void clear_turn_token(SharedSlot<TurnTokens>& tokens, const std::string& session_id, const CancellationToken& token);

// The person's answer to a write approval. An approval needs an organisation that is not blank
// (Config error otherwise, and the request stays pending, so it can still be answered); a denial takes
// the organisation as given. The broker's failure is the answer's failure.
AppResult<void> respond_to_write_approval(PendingApprovals& writes, std::string_view request_id, bool approved,
                                          std::optional<std::string> organization_id);

// Stops the turn of one chat: cancels its token (which stays in place) and withdraws the approvals that
// turn waits for, in both brokers; the turns and approvals of other chats go on. Without a chat, every
// turn and every waiting approval. The tokens are held for reading meanwhile, so that no new turn
// installs its token. Never fails.
void cancel_operation(EngineState& state, const std::optional<std::string>& session_id = std::nullopt);

} // namespace corvella::engine
