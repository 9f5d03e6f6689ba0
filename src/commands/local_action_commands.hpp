#pragma once

// The command bodies of local actions: the recipe list, the preview, the run and stop of the shown
// script, and the person's answer to a local-action approval card.

#include "commands/command.hpp"
#include "engine/approvals.hpp"
#include "local_actions/local_action_state.hpp"

namespace corvella::commands {

struct LocalActionCommands {
  CommandBody list_local_action_recipes;
  CommandBody preview_local_action;
  CommandBody run_local_action;
  CommandBody stop_local_action;
  CommandBody respond_to_local_action;
};

// Both must outlive the bodies (the program passes local_action_state() and engine_state()'s
// local-action broker).
LocalActionCommands make_local_action_commands(local_actions::LocalActionState& state,
                                               engine::PendingApprovals& approvals);

} // namespace corvella::commands
