#pragma once

// One turn of a conversation: the model is called with the conversation and the tool definitions, what
// it streams is appended, and while its answer asks for tools a tool round runs and the model is called
// again, at most 30 times in a turn.
//
// A turn that fails still hands back what can be stored: the messages of the rounds that completed
// before the failure (the model's answers with their tool results, the rows the web platform completed
// on its own), so a write that ran is never forgotten, and never a tool_use without its tool_result.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "conversation/tool_round.hpp"
#include "engine/orchestrator.hpp"
#include "engine/streaming_context.hpp"
#include "errors/app_error.hpp"
#include "model/message.hpp"
#include "util/cancellation.hpp"

namespace corvella::conversation {

inline constexpr std::size_t kMaxModelCalls = 30;

struct TurnOutcome {
  // Success: every message the turn appended, in order. Failure: the part of them that may be stored.
  std::vector<Message> messages;
  std::optional<AppError> failure;
};

// Runs the turn on `engine` with the backend registered under `model_id` (or, when that id is not
// registered, the first registered one). Appends to `conversation` as it goes.
TurnOutcome process_message(const engine::Orchestrator& engine, const ToolRoundServices& services,
                            const std::string& model_id, std::vector<Message>& conversation,
                            const engine::StreamingContext& context, CancellationToken cancel);

// The longest front part of `messages` in which every tool_use is answered by a tool_result: what may be
// stored of a turn that broke off.
std::vector<Message> answered_prefix(std::vector<Message> messages);

} // namespace corvella::conversation
