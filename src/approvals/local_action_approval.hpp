#pragma once

// The approval of a local action the model proposed: the approval card, the wait for the person's
// answer (no time limit; a cancel of the operation withdraws it), the audit rows of the decision and of
// the run's end, and the run of the approved script inside the turn.
//
//   engine::ToolResult result = await_local_action_approval(services, proposal, context, turn_token);
//
// The card is built from the staged copy of the proposal, never from the model's account of it, and
// the script runs only when it is byte for byte the one the card showed. The run is announced to the
// window as it starts and ends ("local-action-run-started" / "-finished", naming the request and the
// chat), so the run console follows it from its first line, and its Stop ends it. Nothing runs before the
// decision row is in the audit log, and nothing without an organisation to record it under. Every path
// ends in a ToolResult.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "approvals/write_approval.hpp"
#include "engine/approvals.hpp"
#include "engine/streaming_context.hpp"
#include "engine/tool.hpp"
#include "local_actions/local_action_state.hpp"
#include "local_actions/proposals.hpp"
#include "local_actions/runner.hpp"
#include "util/cancellation.hpp"
#include "util/json.hpp"

namespace corvella::approvals {

// The run of an approved script: local_actions::run in the program.
using ScriptRun = std::function<local_actions::RunResult(std::string_view script, const local_actions::LineCallback&,
                                                         const CancellationToken&)>;

struct LocalActionApprovalServices {
  // The local-action broker and the staged proposals; both must outlive every wait.
  engine::PendingApprovals* broker = nullptr;
  local_actions::Proposals* proposals = nullptr;
  // Where an approved script's run is entered while it runs, so the run console's Stop can end it; none
  // in tests that do not stop one.
  local_actions::ChatRuns* chat_runs = nullptr;
  AuthenticatedClient authenticated_client;
  ScriptRun run;
};

// The process's services: the engine's local-action broker, the staged proposals and chat runs of
// local_action_state(), the signed-in client and the runner.
LocalActionApprovalServices program_local_action_approval_services();

engine::ToolResult await_local_action_approval(const LocalActionApprovalServices& services,
                                               local_actions::Proposal proposal,
                                               const engine::StreamingContext& context, CancellationToken cancel);

// One row of "assistant_record_action". An organisation that is absent or blank sends nothing and fails
// with a Validation error that says why.
struct ActionAuditRow {
  std::string_view row_kind; // "decision" or "terminal"
  std::string_view request_id;
  std::string_view recipe_id;
  const Json* plan = nullptr;
  std::string_view outcome;
  std::optional<std::string> decided_by;
  std::optional<std::string> organization_id;
  std::optional<std::string> error_message;
};
AppResult<void> record_action_audit(const LocalActionApprovalServices& services, const ActionAuditRow& row);

// {"local_action": {"recipe_id", "title", "outcome", "exit_code", "output", "message"}}, the output cut
// to its last 8192 bytes (on a character boundary) behind a marker line.
Json local_action_data(std::string_view recipe_id, std::string_view title, std::string_view outcome,
                       std::optional<std::int32_t> exit_code, std::string_view output, std::string_view message);

} // namespace corvella::approvals
