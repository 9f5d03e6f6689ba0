#pragma once

// The approval of a practice-database write that a tool only rehearsed: the approval card, the wait
// for the person's answer, the audit row of the decision, and the approved repeat of the write.
//
//   engine::ToolResult result = await_write_approval(services, "vireon_forms_import", proposal,
//                                                    rehearsal, stripped_input, context);
//
// The card shows the planned statements and the practice the write names (the proposal's target, or
// the active practice when the rehearsal named none); that practice is what the approved repeat
// carries as its expectation, for every write operation. Nothing is repeated when the active practice
// changed while the card was open, nor before the "approved" row is in the audit log. When nothing is
// written (denied, withdrawn, timed out, card not shown) the model is told so in a plain sentence, with
// the proposal kept in the result's data. Every path ends in a ToolResult; nothing here fails towards
// the caller.
//
// A form import on a connection that declares the live write mode is prepared before the card (the card
// shows the block's planned changes instead of statements; a refusal is answered without a card) and,
// once approved, sent by the application itself into the practice the card showed; its report is the
// result, and an import that did not land is audited with the report's one-line detail.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/client.hpp"
#include "engine/approvals.hpp"
#include "engine/streaming_context.hpp"
#include "engine/tool.hpp"
#include "engine/tool_registry.hpp"
#include "engine/write_proposal.hpp"
#include "errors/app_error.hpp"
#include "forms/live_write.hpp"
#include "util/json.hpp"

namespace corvella::approvals {

inline constexpr std::chrono::seconds kWriteApprovalTimeout{300};

// A backend client carrying the signed-in person's token (get_authenticated_client in the program).
using AuthenticatedClient = std::function<AppResult<supabase::SupabaseClient>()>;

// The approved repeat of an operation: the registry's execute_approved in the program.
using ApprovedCall =
    std::function<AppResult<engine::ToolResult>(std::string_view operation, Json input, engine::WriteExpectation)>;

struct WriteApprovalServices {
  // The write broker; must outlive every wait.
  engine::PendingApprovals* broker = nullptr;
  AuthenticatedClient authenticated_client;
  ApprovedCall execute_approved;
  // The practice that is active now, read afresh at each call.
  std::function<std::optional<engine::WriteExpectation>()> active_expectation;
  // The active practice as a write names it, for a rehearsal that named none.
  std::function<std::optional<engine::WriteTarget>()> active_target;
  std::chrono::steady_clock::duration timeout = kWriteApprovalTimeout;
  // The application's own live write of a form import, for a connection that declares it; unset, every
  // write goes to the connector.
  std::optional<forms::LiveServices> live;
};

// The process's services: the engine's write broker, the signed-in client, the active connection, and
// the approved calls of `tools` (the orchestrator's registry, which must outlive the services).
WriteApprovalServices program_write_approval_services(const engine::ToolRegistry& tools);

// The practice a target names, each part trimmed.
engine::WriteExpectation expectation_of(const engine::WriteTarget& target);

engine::ToolResult await_write_approval(const WriteApprovalServices& services, std::string_view tool_name,
                                        engine::WriteProposal proposal, engine::ToolResult rehearsal,
                                        Json stripped_input, const engine::StreamingContext& context);

// One write of a batch: its rehearsal's proposal, the input of its approved repeat, and the form's name
// as the card shows it when the write is not prepared as a live import (which names it itself).
struct BatchWrite {
  engine::WriteProposal proposal;
  Json input;
  std::string kuerzel;
  std::string title;
};

// One card for a batch of writes of `tool_name`: each write is prepared as await_write_approval prepares
// it (a live form import is decided and rendered; one that cannot be shown answers without the card), the
// card names every write on it with its rows and the sum of them all, and the person's one answer decides
// them all. Approved, each write is audited and repeated in turn into the practice the card showed; not
// approved, nothing is written and each refusal is audited. Answers one result per write, in order.
std::vector<engine::ToolResult> await_batch_write_approval(const WriteApprovalServices& services,
                                                           std::string_view tool_name, std::vector<BatchWrite> writes,
                                                           const engine::StreamingContext& context);

// One row of "vireon_record_write". Without an organisation nothing is sent (logged); an empty one is
// sent as it is.
AppResult<void> record_write_audit(const WriteApprovalServices& services, std::string_view tool_name,
                                   const engine::WriteProposal& proposal, std::string_view outcome,
                                   const std::optional<std::string>& organization_id,
                                   const std::optional<std::string>& error_message);

} // namespace corvella::approvals
