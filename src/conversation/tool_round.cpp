/*
 * Runs the tool calls of one model answer and turns their results into messages the model can
 * read. Each result passes through a fixed chain: the forms replay sees it raw, a write approval
 * may replace it, a local-action approval may replace it again, and only the final form is logged,
 * announced and kept. Both message lists stay untouched until the last call is done, then receive
 * the answer followed by the results in call order. Errors of a tool become result text, so the
 * round itself has no error to return.
 */
#include "conversation/tool_round.hpp"

#include <optional>
#include <string>
#include <utility>

#include <spdlog/spdlog.h>

#include "engine/orchestrator.hpp"
#include "errors/app_error.hpp"
#include "forms/forms_run.hpp"
#include "model/web_chat/stream_events.hpp"
#include "util/digest.hpp"
#include "util/text.hpp"

namespace corvella::conversation {

namespace {

constexpr std::string_view kLogTag = "[TOOLS]";
constexpr std::string_view kToolExecuting = "tool-executing";
constexpr std::string_view kToolExecuted = "tool-executed";
// Limits how much of a result the executed event carries; the model still gets the full text.
constexpr std::size_t kPreviewChars = 100;

void announce_executing(const engine::StreamingContext& context, const ContentBlock::ToolUse& call) {
  OrderedJson payload = OrderedJson::object();
  payload["session_id"] = context.session_id;
  payload["tool_id"] = call.id;
  payload["tool_name"] = call.name;
  emit_quietly(*context.events, kToolExecuting, payload, kLogTag);
}

// Called after the approval waits, so success and preview describe the result the model will read,
// not the one the tool first gave.
void announce_executed(const engine::StreamingContext& context, const ContentBlock::ToolUse& call,
                       const engine::ToolResult& result) {
  OrderedJson payload = OrderedJson::object();
  payload["preview"] = content_preview(result.content, kPreviewChars);
  payload["session_id"] = context.session_id;
  payload["success"] = result.success;
  payload["tool_id"] = call.id;
  payload["tool_name"] = call.name;
  emit_quietly(*context.events, kToolExecuted, payload, kLogTag);
}

void announce_added(const engine::StreamingContext& context, const Message& message) {
  emit_quietly(*context.events, stream_event_names::kMessageAdded, message_added_payload(message, context.session_id),
               kLogTag);
}

void log_executing(const ContentBlock::ToolUse& call) {
  // Fingerprints and contents are computed only for a log line that is written.
  if (!spdlog::should_log(spdlog::level::info)) return;
  const std::string input = to_json_text(call.input);
  spdlog::info("Executing tool: {} (input fingerprint {}){}", call.name, fnv1a64_hex(input), LoggableContent(input));
}

void log_result(const ContentBlock::ToolUse& call, const engine::ToolResult& result) {
  if (!spdlog::should_log(spdlog::level::info)) return;
  spdlog::info("Tool result: {} ({}, {} bytes, fingerprint {}){}", call.name, result.success ? "ok" : "failed",
               result.content.size(), fnv1a64_hex(result.content), LoggableContent(result.content));
}

// Turns an error of the registry into a failed result, so that this call still gets its answer
// message and the calls after it still run.
engine::ToolResult run_call(const engine::ToolRegistry& tools, const ContentBlock::ToolUse& call,
                            const engine::StreamingContext& context) {
  auto outcome = tools.execute_in_chat(call.name, call.input, context.session_id);
  if (outcome) return std::move(outcome).value();
  const std::string text = outcome.error().message();
  spdlog::error("Tool execution failed: {}", text);
  return engine::ToolResult{false, "Tool execution failed: " + text, std::nullopt};
}

// The forms plan's run lines go to the window as a run of the forms-import recipe; a plan that reported
// nothing (or failed) still shows a run, one that ends with the reason.
void replay_forms_plan(const engine::StreamingContext& context, const engine::ToolResult& result) {
  // Missing lines become an empty string, so a result without lines and one with only white space
  // get the same failure reason.
  const std::string lines = forms::lines_from_result(result.content).value_or(std::string());
  std::optional<std::string> failure;
  if (trim_unicode(lines).empty()) failure = "the form import reported no events";
  const std::size_t emitted = forms::emit_run(*context.events, lines, failure);
  spdlog::info("[FORMS] chat-path plan reported {} event line(s)", emitted);
}

} // namespace

std::string text_for_model(const engine::ToolResult& result) {
  if (!result.data) return result.content;
  try {
    // The strict handler throws on text that is not valid UTF-8. The catch below then falls back
    // on the plain content, so the model gets an answer in that case too.
    return result.data->dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception& ex) {
    spdlog::warn("Failed to serialize tool result data: {}", ex.what());
    return result.content;
  }
}

void handle_tool_response(const engine::ToolRegistry& tools, const ToolRoundServices& services, const Message& answer,
                          std::vector<Message>& conversation, std::vector<Message>& new_messages,
                          const CancellationToken& cancel, const engine::StreamingContext& context) {
  const std::vector<ContentBlock::ToolUse> calls = engine::tool_calls(answer.content);
  bool proposal_shown = false;
  std::vector<std::pair<std::string, engine::ToolResult>> results;
  // Results are kept with their call ids and not appended yet, because an approval can block for
  // long and the lists must not show half a round meanwhile.
  results.reserve(calls.size());

  // The loop does not test the cancellation token itself; it only hands it to the local-action
  // wait. So each call ends with a result, and the turn loop notices the cancel before its next
  // model call.
  for (const auto& call : calls) {
    log_executing(call);
    announce_executing(context, call);

    engine::ToolResult result = run_call(tools, call, context);

    // Tested by suffix, so a name with a prefix before forms_plan matches as well. It has to run
    // before the waiters, which may replace the result the lines are read from.
    if (call.name.ends_with("forms_plan")) replay_forms_plan(context, result);

    // Only the practice-database write operations can open a write approval; the input the approved
    // repeat sends never carries the model's own prefills.
    if (auto proposal = engine::write_proposal_of(call.name, result.content)) {
      Json stripped = forms::without_model_prefills(call.name, call.input);
      // The waiter's answer takes the place of the rehearsal's result, and all later steps work on
      // it.
      result = services.waiters.write(tools, call.name, std::move(*proposal), std::move(result), std::move(stripped),
                                      context);
    }

    // Looks at the result as it stands after a possible write approval.
    if (auto proposal = local_actions::parse_proposal(result)) {
      if (!proposal_shown) {
        // Set before the wait and never reset in this round, so a proposal the person declined
        // also uses up the one allowed. With three proposals in an answer, the first is shown and
        // the other two are refused.
        proposal_shown = true;
        result = services.waiters.local_action(std::move(*proposal), context, cancel);
      } else {
        if (services.forget_proposal) services.forget_proposal(proposal->request_id);
        spdlog::warn("[local-action] refused a second proposal ('{}') in one turn", proposal->recipe_id);
        // The refusal is marked as a success, so the window does not show a failed tool; the model
        // learns of it from the text.
        result = engine::ToolResult::succeeded(std::string(kSecondProposalRefusal));
      }
    }

    log_result(call, result);
    announce_executed(context, call, result);
    results.emplace_back(call.id, std::move(result));
  }

  // The answer must come before its results, since each result refers to a tool_use block inside
  // it.
  conversation.push_back(answer);
  new_messages.push_back(answer);
  announce_added(context, answer);

  // One message per call, in the order the answer asked for them, whatever the outcome of the call
  // was.
  for (const auto& [tool_use_id, result] : results) {
    Message message = Message::tool_result(tool_use_id, text_for_model(result));
    conversation.push_back(message);
    new_messages.push_back(message);
    announce_added(context, message);
  }
}

} // namespace corvella::conversation
