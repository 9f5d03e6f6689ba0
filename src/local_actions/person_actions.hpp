#pragma once

// What the person's screen does with local actions, one operation per command: list the recipes,
// preview one (which remembers the script shown), run the shown script when the fingerprint proves it
// is the one the person read, stop that run, answer a local-action approval card; and forgetting a
// staged proposal, for the engine.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/approvals.hpp"
#include "errors/app_error.hpp"
#include "local_actions/local_action_state.hpp"
#include "util/event_sink.hpp"
#include "util/record.hpp"

namespace corvella::local_actions {

// The payload of the event "local-action-line": keys "recipe_id", "line", "overwrite".
struct ActionLine {
  std::string recipe_id;
  std::string line;
  bool overwrite = false;

  static constexpr auto json_fields() {
    using R = ActionLine;
    return record::describe<R>("ActionLine", Wording::Named, record::required("recipe_id", &R::recipe_id),
                               record::required("line", &R::line), record::required("overwrite", &R::overwrite));
  }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const ActionLine&) const = default;
};

inline constexpr std::string_view kLineEvent = "local-action-line";

std::vector<RecipeSummary> list_local_action_recipes(const LocalActionState& state);

// Prepares the recipe and, when that succeeds, remembers a copy as the shown script (replacing the one
// shown before). A failure leaves the shown script as it was.
AppResult<ScriptPreview> preview_local_action(LocalActionState& state, std::string_view recipe_id);

// Takes the run slot (Validation "Another action is already running. ..." when a run holds it), takes
// the shown script out (Validation when nothing was shown, or when its recipe or fingerprint differ
// from what the page sends), runs it with every output segment sent as "local-action-line" to `events`
// (may be null), and frees the slot on every path before answering. A run that failed or was stopped is
// an outcome; a run that never started is to_run_error's error.
AppResult<RunOutcome> run_local_action(LocalActionState& state, std::string_view recipe_id,
                                       std::string_view approved_fingerprint, EventSink* events);

// Without a request id: cancels the run that holds the slot. With one: cancels the script approved in a
// chat under that approval request, which its turn then records as stopped. Nothing when no such run is
// going. Never fails, never waits.
void stop_local_action(LocalActionState& state, const std::optional<std::string>& request_id = std::nullopt);

// Turns the person's answer into a Decision for the local-action broker: an approval without an
// organisation (absent or blank) is delivered with an empty one (and a warning: the audit will refuse
// it); a denial carries the organisation when one was given. The broker's failure is the answer's.
AppResult<void> respond_to_local_action(engine::PendingApprovals& local_actions, std::string_view request_id,
                                        bool approved, const std::optional<std::string>& organization_id);

// Removes a staged proposal the engine will not run; an id that is not staged changes nothing.
void forget_proposal(LocalActionState& state, std::string_view request_id);

} // namespace corvella::local_actions
