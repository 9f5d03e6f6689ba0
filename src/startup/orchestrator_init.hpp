#pragma once

// The orchestrator initialisation: everything a chat turn needs, prepared in the background once per
// process while the windows and the commands are already available.
//
//   pool.spawn([] { startup::initialize_orchestrator(startup::program_orchestrator_parts()); });
//
// Ten steps, one after the other: the start line; the Vireon tool's plan cache and saved settings (with the password
// from the keychain, never logged); the connector start; the write access read off the running
// connector (only after a start); the connector-backed database backend of the Vireon tool; a new tool
// registry with the Vireon, knowledge, local-action and file-action tools, in that order; the recipe
// providers; the engine with the digest of the most-used discoveries; the cloud chat backend when a
// backend access token is stored; last, the engine into the engine slot. A step that goes wrong is
// logged (or passed over, where nothing useful can be said) and the next one runs: the initialisation
// as a whole never fails.

#include <memory>

#include "auth/signed_in_access.hpp"
#include "connections/active_connection.hpp"
#include "engine/orchestrator.hpp"
#include "engine/shared_slot.hpp"
#include "engine/tool.hpp"
#include "local_actions/local_action_state.hpp"
#include "vireon/sidecar.hpp"
#include "vireon/vireon_tool.hpp"

namespace corvella::startup {

// What the initialisation works on. The program's are the process-wide ones; tests give their own.
struct OrchestratorParts {
  std::shared_ptr<vireon::VireonTool> vireon_tool;
  vireon::VireonSidecar& sidecar;
  // The signed-in person, for the active connection's inputs.
  connections::PersonReader person;
  std::shared_ptr<const engine::Tool> knowledge_tool;
  // Its recipe providers are installed here; its staged proposals serve the local-action tool.
  local_actions::LocalActionState& local_actions;
  // The person's backend tables: the discoveries and the chat history the file-action tool reads.
  SignedInAccess access;
  engine::SharedSlot<engine::Orchestrator>& engine_slot;
  // The plans the Vireon tool's form operations read; empty leaves the tool's own.
  vireon::FormPlans form_plans{};
};

// The process-wide Vireon tool, connector supervisor, knowledge tool, local-action state and engine
// slot, with the signed-in person of the keychain and the program's plan cache.
OrchestratorParts program_orchestrator_parts();

// Runs the ten steps. Never fails; the engine is in the slot when it returns.
void initialize_orchestrator(const OrchestratorParts& parts);

// After a sign-in while the program runs: registers the cloud chat backend with the engine in `slot`
// when it has none, as a start with the stored token does. True when the engine has a backend now.
// An engine not built yet registers it itself when it finds the stored token.
bool register_chat_backend_after_sign_in(engine::SharedSlot<engine::Orchestrator>& slot);

} // namespace corvella::startup
