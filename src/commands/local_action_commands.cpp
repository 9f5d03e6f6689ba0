/*
 * Lets the person list, preview, run and stop local actions, and answer a request that waits for
 * approval. The first four bodies work on one shared LocalActionState, while the answer goes to a
 * separate table of pending approvals. Both are held by reference, so they must outlive the
 * returned bodies.
 */
#include "commands/local_action_commands.hpp"

#include "local_actions/person_actions.hpp"

namespace corvella::commands {

LocalActionCommands make_local_action_commands(local_actions::LocalActionState& state,
                                               engine::PendingApprovals& approvals) {
  LocalActionCommands commands;

  commands.list_local_action_recipes = [&state](const CommandContext&, const ArgReader&) -> CommandAnswer {
    OrderedJson out = OrderedJson::array();
    for (const auto& summary : local_actions::list_local_action_recipes(state)) out.push_back(summary.to_json());
    return out;
  };

  commands.preview_local_action = [&state](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto recipe_id = TRY(args.required<std::string>("recipeId"));
    auto preview = TRY(local_actions::preview_local_action(state, recipe_id));
    return preview.to_json();
  };

  commands.run_local_action = [&state](const CommandContext& context, const ArgReader& args) -> CommandAnswer {
    auto recipe_id = TRY(args.required<std::string>("recipeId"));
    // Required like the recipe id, so a run cannot be asked for without naming the fingerprint
    // that was approved. Both go to run_local_action together.
    auto approved_fingerprint = TRY(args.required<std::string>("approvedFingerprint"));
    auto outcome = TRY(local_actions::run_local_action(state, recipe_id, approved_fingerprint, context.events));
    return outcome.to_json();
  };

  commands.stop_local_action = [&state](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    // A missing requestId is not an error: it is passed on empty, and the meaning of that is left
    // to stop_local_action. The answer is null in either case, so it does not tell the caller
    // whether anything was stopped.
    auto request_id = TRY(args.optional<std::string>("requestId"));
    local_actions::stop_local_action(state, request_id);
    return OrderedJson(nullptr);
  };

  commands.respond_to_local_action = [&approvals](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto request_id = TRY(args.required<std::string>("requestId"));
    auto approved = TRY(args.required<bool>("approved"));
    auto organization_id = TRY(args.optional<std::string>("organizationId"));
    // A failure here reaches the caller, so null means that the answer was accepted.
    TRY(local_actions::respond_to_local_action(approvals, request_id, approved, organization_id));
    return OrderedJson(nullptr);
  };

  return commands;
}

} // namespace corvella::commands
