/*
 * Answers the model's three operations from the recipes it is offered, asked for anew on each call
 * instead of cached. A call with an id passes through id_of for its shape, then resolve_for_model
 * for permission and preparation, and either step ends the call with its own error. Preview
 * returns the prepared text and stops there, while propose also stages it in the shared proposals,
 * where it waits under its request id.
 */
#include "local_actions/local_action_tool.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "local_actions/preview.hpp"

namespace corvella::local_actions {

namespace {

// Shared by the preview and propose definitions: {"id": "x"} fits, while {} or an additional key
// does not. It describes the input to the model; id_of makes its own check when the call arrives.
Json id_schema() {
  return Json{{"additionalProperties", false},
              {"properties", {{"id", {{"description", "An id from local_action_list."}, {"type", "string"}}}}},
              {"required", Json::array({"id"})},
              {"type", "object"}};
}

// A non-object input, a missing key and a non-string value such as {"id": 7} end in the same
// Validation error, "preview needs an 'id'" for a preview. Other keys are ignored, and an empty
// string passes here, to be looked up like any other id.
AppResult<std::string> id_of(const Json& input, std::string_view operation) {
  if (input.is_object()) {
    if (auto id = input.find("id"); id != input.end() && id->is_string()) return id->get<std::string>();
  }
  return fail(AppError::validation(fmt::format("{} needs an 'id'", operation)));
}

} // namespace

// The offered list has to be checked first because prepare_preview searches all available recipes,
// a wider set than the model may name. Both refusals use the same wording, so a withheld id reads
// just like an unknown one; keep the two texts equal.
AppResult<ScriptPreview> resolve_for_model(const ProviderList& providers, std::string_view recipe_id) {
  const auto offered = model_offered_recipes(providers);
  const bool found = std::any_of(offered.begin(), offered.end(),
                                 [&](const AvailableRecipe& entry) { return entry.recipe.id == recipe_id; });
  if (!found) return fail(AppError::validation(fmt::format("No local action '{}' is available", recipe_id)));
  return prepare_preview(providers, recipe_id);
}

std::string LocalActionTool::name() const {
  return "local_action";
}

std::string LocalActionTool::description() const {
  return "Prepared scripts this machine can run, each behind a person's approval.";
}

std::vector<ToolDefinition> LocalActionTool::get_definitions() const {
  if (model_offered_recipes(providers_).empty()) return {};
  return {
      {"local_action_list",
       "List the prepared scripts this computer can run. Returns an id, a title and a plain-language summary for each. "
       "You cannot write or edit a script; you may only name one of these.",
       Json{{"additionalProperties", false}, {"properties", Json::object()}, {"type", "object"}}},
      {"local_action_preview",
       "Read the exact script a prepared action would run, with this machine's values filled in. READ-ONLY: this "
       "never runs anything and never arms a run. Use it to check the script is plausible and appropriate before "
       "suggesting it — do not recommend an action whose script you have not read.",
       id_schema()},
      {"local_action_propose",
       "Ask the person to run a prepared action. This does NOT run it: the person is shown the exact script and "
       "decides. Read it with local_action_preview first and only propose one that genuinely fits what they asked "
       "for. If they decline, accept that and do not propose it again unprompted.",
       id_schema()},
  };
}

// The operation arrives without the tool's prefix: "list", not "local_action_list". The final
// error puts the prefix back, so "run" is answered with "Unknown operation: local_action_run".
AppResult<engine::ToolResult> LocalActionTool::execute(std::string_view operation, Json input) const {
  if (operation == "list") {
    const auto offered = model_offered_recipes(providers_);
    Json actions = Json::array();
    for (const AvailableRecipe& entry : offered) {
      actions.push_back({{"id", entry.recipe.id},
                         {"integration", entry.integration},
                         {"summary", entry.recipe.summary},
                         {"title", entry.recipe.title}});
    }
    // An empty list is still a success: the text says that nothing is available and "actions" is
    // an empty array, so a reader of the data finds the key either way.
    engine::ToolResult result = engine::ToolResult::succeeded(
        offered.empty() ? std::string("No prepared actions are available on this machine.")
                        : fmt::format("{} prepared action(s) available.", offered.size()));
    result.data = Json{{"actions", std::move(actions)}};
    return result;
  }
  if (operation == "preview") {
    const std::string id = TRY(id_of(input, "preview"));
    const ScriptPreview preview = TRY(resolve_for_model(providers_, id));
    Json resolved = Json::object();
    for (const auto& [name, value] : preview.resolved) resolved[name] = value;
    engine::ToolResult result =
        engine::ToolResult::succeeded(fmt::format("The script '{}' would run:\n\n{}", preview.title, preview.script));
    result.data = Json{{"id", preview.recipe_id},
                       {"resolved", std::move(resolved)},
                       {"script", preview.script},
                       {"summary", preview.summary},
                       {"title", preview.title}};
    return result;
  }
  if (operation == "propose") {
    const std::string id = TRY(id_of(input, "propose"));
    ScriptPreview preview = TRY(resolve_for_model(providers_, id));
    const std::string title = preview.title;
    // Staging comes after both checks, so a refused id leaves no proposal behind. The preview is
    // passed without a move because Proposal::of reads it again below. This const method can stage
    // since proposals_ is a reference, and const does not extend to the object it refers to.
    std::string request_id = proposals_.stage(preview);
    engine::ToolResult result =
        engine::ToolResult::succeeded(fmt::format("Waiting for the person to approve '{}'. Nothing has run.", title));
    result.data = Json{{"local_action_proposal", Proposal::of(std::move(request_id), preview).to_json()}};
    return result;
  }
  return fail(AppError::validation(fmt::format("Unknown operation: local_action_{}", operation)));
}

// Having nothing to offer is reported as a status inside a successful result, not as an error. It
// uses the same test as get_definitions, so the two agree on when the tool is usable.
AppResult<engine::HealthStatus> LocalActionTool::health_check() const {
  if (!model_offered_recipes(providers_).empty()) return engine::HealthStatus::connected();
  return engine::HealthStatus::needs_configuration({"an enabled, configured integration that contributes an action"});
}

} // namespace corvella::local_actions
