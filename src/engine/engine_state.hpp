#pragma once

// The engine's process-wide state, created empty on first use and kept for the life of the process:
//
// - the engine slot: the Orchestrator once start-up has built it. A turn holds it for reading from its
//   start until its messages are stored; registering a model backend takes it for writing, and a
//   waiting writer holds back the readers that come after it;
// - the turn's cancellation slot: the token of the running turn, which cancel_operation cancels;
// - the two approval brokers: practice-database writes and local actions.
//
// Commands reach it through engine_state(); tests build an EngineState of their own.

#include <cstddef>
#include <optional>
#include <string>

#include "engine/approvals.hpp"
#include "engine/orchestrator.hpp"
#include "engine/shared_slot.hpp"
#include "errors/app_error.hpp"
#include "util/cancellation.hpp"

namespace corvella::engine {

struct EngineState {
  SharedSlot<Orchestrator> orchestrator;
  SharedSlot<CancellationToken> cancel_token;
  PendingApprovals write_approvals;
  PendingApprovals local_action_approvals;
};

// The process-wide state.
EngineState& engine_state();

// Puts a new turn's token into the slot; a token already there is dropped from the slot, not cancelled.
void install_turn_token(SharedSlot<CancellationToken>& slot, CancellationToken token);
// Empties the slot only while it still holds `token`: a turn that ends leaves a later turn's token alone.
void clear_turn_token(SharedSlot<CancellationToken>& slot, const CancellationToken& token);

// The person's answer to a write approval. An approval needs an organisation that is not blank
// (Config error otherwise, and the request stays pending, so it can still be answered); a denial takes
// the organisation as given. The broker's failure is the answer's failure.
AppResult<void> respond_to_write_approval(PendingApprovals& writes, std::string_view request_id, bool approved,
                                          std::optional<std::string> organization_id);

// Cancels the running turn's token (it stays in its slot) and withdraws every waiting approval of both
// brokers, holding the token slot for reading meanwhile so that no new turn installs its token. Never
// fails.
void cancel_operation(EngineState& state);

} // namespace corvella::engine
