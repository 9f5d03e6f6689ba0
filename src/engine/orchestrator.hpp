#pragma once

// The conversation engine: the chat-model backends by model id, the tool registry and the system
// prompt. Built once at start (with_discoveries) and shared by the commands through the engine slot
// (engine_state.hpp); afterwards it changes only through register_model, under the slot's write lock.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/tool_registry.hpp"
#include "model/ai_model.hpp"
#include "model/message.hpp"

namespace corvella::engine {

class Orchestrator {
 public:
  // No models, the registry, and the system prompt with the discoveries digest (possibly empty).
  static Orchestrator with_discoveries(std::shared_ptr<const ToolRegistry> tools, std::string discoveries);

  // Stores the backend under its model id, replacing (and releasing) one already stored under that id.
  // Logs "Registering model: {}".
  void register_model(std::shared_ptr<const AiModel> model);

  // The registry's definitions, in its order; logs how many there are, how many carry the active
  // connection's identity and how many local actions the model sees.
  std::vector<ToolDefinition> get_tool_definitions() const;

  const std::unordered_map<std::string, std::shared_ptr<const AiModel>>& models() const { return models_; }
  const ToolRegistry& tools() const { return *tools_; }
  const std::string& system_prompt() const { return system_prompt_; }

 private:
  Orchestrator(std::shared_ptr<const ToolRegistry> tools, std::string system_prompt)
      : tools_(std::move(tools)), system_prompt_(std::move(system_prompt)) {}

  std::unordered_map<std::string, std::shared_ptr<const AiModel>> models_;
  std::shared_ptr<const ToolRegistry> tools_;
  std::string system_prompt_;
};

// The tool calls of a model's answer: its tool_use blocks, in answer order, as copies; every other
// kind of block is no tool call.
std::vector<ContentBlock::ToolUse> tool_calls(const std::vector<ContentBlock>& answer);

} // namespace corvella::engine
