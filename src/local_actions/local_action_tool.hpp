#pragma once

// The model's local-action tool ("local_action"): list the prepared scripts the model may name, read the
// exact script one would run, and ask the person to run one. It never runs anything: a proposal stages
// the prepared preview under a fresh request id and reports it as a Proposal in the result's data
// ("local_action_proposal"), which the engine's approval step reads with parse_proposal. Person-only
// recipes are never offered, previewed or proposed.

#include "engine/tool.hpp"
#include "local_actions/proposals.hpp"
#include "local_actions/providers.hpp"

namespace corvella::local_actions {

class LocalActionTool : public engine::Tool {
 public:
  // Both must outlive the tool (the program passes local_action_state()'s).
  LocalActionTool(const ProviderList& providers, Proposals& proposals) : providers_(providers), proposals_(proposals) {}

  std::string name() const override;
  std::string description() const override;
  // local_action_list, _preview, _propose; none when the model is offered no recipe.
  std::vector<ToolDefinition> get_definitions() const override;
  AppResult<engine::ToolResult> execute(std::string_view operation, Json input) const override;
  // connected, or needs_configuration when the model is offered no recipe.
  AppResult<engine::HealthStatus> health_check() const override;

 private:
  const ProviderList& providers_;
  Proposals& proposals_;
};

// The preview of a recipe the model may name: Validation "No local action '{}' is available" for any
// other id (unknown, unavailable, person-only), else what prepare_preview answers.
AppResult<ScriptPreview> resolve_for_model(const ProviderList& providers, std::string_view recipe_id);

} // namespace corvella::local_actions
