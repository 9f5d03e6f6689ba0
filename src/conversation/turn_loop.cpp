/*
 * Drives a turn by calling the model again and again until an answer asks for no tools. Each pass
 * sends the whole conversation, takes over rows the backend already completed, and either runs a
 * tool round or ends the turn. The conversation feeds the next call, while a second list collects
 * only what this turn added and is what the caller gets. When a turn breaks off, that second list
 * is cut back to the point where no tool call is left unanswered.
 */
#include "conversation/turn_loop.hpp"

#include <any>
#include <memory>
#include <unordered_set>
#include <utility>

#include <spdlog/spdlog.h>

#include "model/web_chat/web_chat_model.hpp"

namespace corvella::conversation {

namespace {

// What one model call gave: the rows before the answer (the web platform's own completed rounds), the
// answer, and why the model stopped.
struct ModelRound {
  std::vector<Message> earlier_rows;
  Message answer;
  StopReason stop_reason = StopReason::EndTurn;
};

// An error together with what was finished before it, so the loop can keep those rows. A backend
// that does not stream leaves the list empty.
struct ModelFailure {
  AppError error;
  // Rows the web platform completed (and the window was shown) before the call broke off.
  std::vector<Message> completed_rows;
};

Result<ModelRound, ModelFailure> call_model(const AiModel& backend, const engine::Orchestrator& engine,
                                            const std::vector<Message>& conversation,
                                            const std::vector<ToolDefinition>& definitions,
                                            const engine::StreamingContext& context, const CancellationToken& cancel) {
  const std::optional<std::string> system_prompt(engine.system_prompt());
  ModelRound round;
  // Starts as an empty assistant message, which remains the answer when a stream ends without an
  // assistant row; the loop then appends nothing for it.
  round.answer = Message::assistant({});

  const std::any concrete = backend.as_any();
  // The cast succeeds only if the stored type is exactly a pointer to a const WebChatModel; for
  // anything else it gives null and the general path below is taken.
  if (const auto* const* web_chat = std::any_cast<const WebChatModel*>(&concrete)) {
    std::vector<TurnRow> completed;
    auto streamed = (*web_chat)->send_message_streaming(*context.events, context.session_id, conversation, definitions,
                                                        system_prompt, cancel, &completed);
    if (!streamed) {
      ModelFailure failure{std::move(streamed).error(), {}};
      // These rows come through the out parameter because a failed call returns no value that
      // could hold them.
      for (const auto& row : completed) failure.completed_rows.push_back(row.into_message());
      return fail(std::move(failure));
    }
    std::vector<TurnRow>& rows = streamed->rows;
    round.stop_reason = streamed->stop_reason;
    // The answer keeps the id its row was shown with, so the window never holds it twice.
    if (!rows.empty() && rows.back().role == Role::Assistant) {
      round.answer = rows.back().into_message();
      rows.pop_back();
    }
    for (const auto& row : rows) round.earlier_rows.push_back(row.into_message());
    return round;
  }

  // A backend of another kind answers without streaming.
  auto response = backend.send_message(conversation, definitions, system_prompt, cancel);
  if (!response) return fail(ModelFailure{std::move(response).error(), {}});
  round.stop_reason = response->stop_reason;
  round.answer = Message::assistant(std::move(response->content));
  return round;
}

bool asks_for_tools(const Message& answer) {
  for (const auto& block : answer.content)
    if (block.is<ContentBlock::ToolUse>()) return true;
  return false;
}

// Keeps the two lists in step: the first gets a copy, the second takes the message itself.
void append(std::vector<Message>& conversation, std::vector<Message>& new_messages, Message message) {
  conversation.push_back(message);
  new_messages.push_back(std::move(message));
}

} // namespace

// Finds the longest prefix in which each tool_use has its tool_result. For a call A, the result of
// A, a text and then a call B without a result, the open set is empty after the second and third
// messages, so three are kept. A list that opens with an unanswered call gives an empty one.
std::vector<Message> answered_prefix(std::vector<Message> messages) {
  std::unordered_set<std::string> open;
  std::size_t keep = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    for (const auto& block : messages[i].content) {
      if (const auto* use = block.get_if<ContentBlock::ToolUse>()) open.insert(use->id);
      if (const auto* result = block.get_if<ContentBlock::ToolResult>()) open.erase(result->tool_use_id);
    }
    // Tested after all blocks of a message, so a message with two calls counts as answered only
    // when both results have followed.
    if (open.empty()) keep = i + 1;
  }
  // The list can only shrink here, so the filler message is never put into it.
  messages.resize(keep, Message{});
  return messages;
}

TurnOutcome process_message(const engine::Orchestrator& engine, const ToolRoundServices& services,
                            const std::string& model_id, std::vector<Message>& conversation,
                            const engine::StreamingContext& context, CancellationToken cancel) {
  std::vector<Message> new_messages;
  // Moves the collected messages out, so each use has to be followed by leaving the function. Only
  // this list is cut; the conversation keeps its rows as they are.
  auto broke_off = [&](AppError error) {
    return TurnOutcome{answered_prefix(std::move(new_messages)), std::move(error)};
  };

  const auto& models = engine.models();
  std::shared_ptr<const AiModel> backend;
  if (auto found = models.find(model_id); found != models.end()) {
    backend = found->second;
  } else if (models.empty()) {
    spdlog::error("[ORCHESTRATOR] No AI models available");
    return broke_off(AppError::config("No AI models available. Please sign in or configure an API key."));
  } else {
    // The first entry in the map's own order stands in for an unknown id, so a session that names
    // a model no longer registered can still go on.
    const auto& [first_id, first] = *models.begin();
    spdlog::warn("[ORCHESTRATOR] Model '{}' not found, using '{}' instead", model_id, first_id);
    backend = first;
  }

  // Read once, so every model call of the turn is offered the same tools.
  const std::vector<ToolDefinition> definitions = engine.get_tool_definitions();

  for (std::size_t round = 1;; ++round) {
    // Both limits are tested before a call, so what the previous round completed is already in the
    // lists. If the limit were 3, three calls would go out and the fourth pass would end with the
    // error.
    if (cancel.is_cancelled()) return broke_off(AppError::cancelled());
    if (round > kMaxModelCalls) return broke_off(AppError::internal("Too many tool iterations"));
    spdlog::info("Sending {} messages to model {} (streaming: {})", conversation.size(), model_id, true);

    auto called = call_model(*backend, engine, conversation, definitions, context, cancel);
    if (!called) {
      ModelFailure failure = std::move(called).error();
      // Appended before the break-off, which then cuts away a row whose tool call was still open.
      for (auto& row : failure.completed_rows) append(conversation, new_messages, std::move(row));
      return broke_off(std::move(failure.error));
    }
    ModelRound model_round = std::move(called).value();
    // These rounds came before the answer, so they must stand ahead of it and of any tool results.
    for (auto& row : model_round.earlier_rows) append(conversation, new_messages, std::move(row));
    spdlog::info("Streamed response: {} blocks, stop_reason: {}", model_round.answer.content.size(),
                 stop_reason_name(model_round.stop_reason));

    // Whatever the stop reason says: a tool_use block means a tool round and another call.
    if (asks_for_tools(model_round.answer)) {
      // This call appends the answer itself along with the results; appending it here too would
      // double it.
      handle_tool_response(engine.tools(), services, model_round.answer, conversation, new_messages, cancel, context);
      continue;
    }
    // An answer without blocks is not appended, so a turn can succeed with no new messages at all.
    if (!model_round.answer.content.empty()) append(conversation, new_messages, std::move(model_round.answer));
    return TurnOutcome{std::move(new_messages), std::nullopt};
  }
}

} // namespace corvella::conversation
