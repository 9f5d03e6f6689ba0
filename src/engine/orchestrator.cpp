/*
 * Builds the engine with its prompt, keeps the table of model backends, and handles both
 * directions of tool use: definitions out to the model, calls picked from its answer.
 */
#include "engine/orchestrator.hpp"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "engine/system_prompt.hpp"

namespace corvella::engine {

Orchestrator Orchestrator::with_discoveries(std::shared_ptr<const ToolRegistry> tools, std::string discoveries) {
  return Orchestrator(std::move(tools), build_system_prompt(discoveries));
}

void Orchestrator::register_model(std::shared_ptr<const AiModel> model) {
  // The id is copied out before `model` is moved into the map; the pointer must not be null.
  std::string id = model->model_id();
  spdlog::info("Registering model: {}", id);
  models_.insert_or_assign(std::move(id), std::move(model));
}

std::vector<ToolDefinition> Orchestrator::get_tool_definitions() const {
  std::vector<ToolDefinition> definitions = tools_->get_all_definitions();
  // Both counts feed the log line alone. This one searches the description text, so rewording it
  // in a tool changes the count, not the returned list.
  const auto identified = std::count_if(definitions.begin(), definitions.end(), [](const ToolDefinition& d) {
    return d.description.find("Connection: host") != std::string::npos;
  });
  const auto local_actions = std::count_if(definitions.begin(), definitions.end(),
                                           [](const ToolDefinition& d) { return d.name.starts_with("local_action_"); });
  spdlog::info("[TOOLS] {} definitions sent to the model; {} carry the connection identity; {} local action(s) visible",
               definitions.size(), identified, local_actions);
  return definitions;
}

std::vector<ContentBlock::ToolUse> tool_calls(const std::vector<ContentBlock>& answer) {
  std::vector<ContentBlock::ToolUse> calls;
  for (const auto& block : answer) {
    // get_if gives null for other kinds of block, so an answer without tool use yields an empty
    // list.
    if (const auto* use = block.get_if<ContentBlock::ToolUse>()) calls.push_back(*use);
  }
  return calls;
}

} // namespace corvella::engine
