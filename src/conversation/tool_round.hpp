#pragma once

// The tool round: what a turn does with a model answer that asks for tools. Every call runs through the
// registry, strictly one after the other in answer order; a result that plans a practice-database write
// or stages a local action goes to its approval waiter first, and at most one local action per answer
// reaches the person. The window hears "tool-executing" and "tool-executed" per call; only after the
// last call are the answer and one tool_result message per call appended (and announced with
// "message-added"), so the two lists never hold a tool_use without its result.
//
// A failing call is no failure of the round: the model reads "Tool execution failed: ..." instead.

#include <functional>
#include <string_view>
#include <vector>

#include "engine/streaming_context.hpp"
#include "engine/tool.hpp"
#include "engine/tool_registry.hpp"
#include "engine/write_proposal.hpp"
#include "local_actions/proposals.hpp"
#include "model/message.hpp"
#include "util/cancellation.hpp"
#include "util/json.hpp"

namespace corvella::conversation {

// The two approval waits a round hands results to. Each blocks until the person answered (or the wait
// ended otherwise) and answers the result the model is to read instead of the one it was given.
struct ApprovalWaiters {
  // A planned practice-database write: the round's tools (which run the approved repeat), the operation
  // name, the plan, the rehearsal's result and the input with the model's own prefills taken out (what
  // the approved repeat will send).
  std::function<engine::ToolResult(const engine::ToolRegistry& tools, std::string_view tool_name,
                                   engine::WriteProposal proposal, engine::ToolResult rehearsal, Json stripped_input,
                                   const engine::StreamingContext& context)>
      write;
  // A staged local action; the token is the turn's, which withdraws the wait and stops a running script.
  std::function<engine::ToolResult(local_actions::Proposal proposal, const engine::StreamingContext& context,
                                   CancellationToken cancel)>
      local_action;
};

// What a round reaches beyond its arguments.
struct ToolRoundServices {
  ApprovalWaiters waiters;
  // Drops a staged proposal that will not be shown (the second one of an answer).
  std::function<void(std::string_view request_id)> forget_proposal;
};

// The text the model reads for a second local-action proposal in one answer.
inline constexpr std::string_view kSecondProposalRefusal =
    "You have already asked the person to approve an action this turn. Wait for them to answer, and do not ask "
    "again until they do.";

// Runs the tool calls of `answer` (the model's answer as the window was shown it, id included) and
// appends the answer and one tool_result message per call to both `conversation` and `new_messages`.
void handle_tool_response(const engine::ToolRegistry& tools, const ToolRoundServices& services, const Message& answer,
                          std::vector<Message>& conversation, std::vector<Message>& new_messages,
                          const CancellationToken& cancel, const engine::StreamingContext& context);

// The text a tool_result carries for a result: the data's compact JSON text when there is data, else the
// content.
std::string text_for_model(const engine::ToolResult& result);

} // namespace corvella::conversation
