/*
 * Carries the person's commands to the shared state and turns failures into errors for the page.
 * Preview and run form a pair: preview_local_action leaves a script in shown_script, and
 * run_local_action consumes it, so each run needs a preview before it. Answers to approval cards
 * take another path, through the broker passed in, and touch neither the slot nor the shown
 * script.
 */
#include "local_actions/person_actions.hpp"

#include <spdlog/spdlog.h>

#include "util/text.hpp"

namespace corvella::local_actions {

namespace {

constexpr std::string_view kNotShown = "This script was not the one on screen, so nothing was run. Open it again.";
constexpr std::string_view kNotTheShownOne =
    "This script is no longer the one that was shown, so nothing was run. Open it again and read it before "
    "approving.";

// Frees the run slot when the run command leaves, on every path.
class SlotHold {
 public:
  explicit SlotHold(RunSlot& slot) : slot_(slot) {}
  ~SlotHold() { slot_.release(); }
  SlotHold(const SlotHold&) = delete;
  SlotHold& operator=(const SlotHold&) = delete;

 private:
  RunSlot& slot_;
};

} // namespace

std::vector<RecipeSummary> list_local_action_recipes(const LocalActionState& state) {
  return recipe_summaries(state.providers);
}

AppResult<ScriptPreview> preview_local_action(LocalActionState& state, std::string_view recipe_id) {
  ScriptPreview preview = TRY(prepare_preview(state.providers, recipe_id));
  state.shown_script.show(preview);
  return preview;
}

AppResult<RunOutcome> run_local_action(LocalActionState& state, std::string_view recipe_id,
                                       std::string_view approved_fingerprint, EventSink* events) {
  // The slot is claimed before the shown script is taken, so a call turned away because another
  // run is going leaves the shown script in place for a later try.
  auto token = state.run_slot.acquire();
  if (!token)
    return fail(AppError::validation("Another action is already running. Stop it before starting a new one."));
  // Must come after the check above: a hold built without a token of its own would, on leaving,
  // empty the slot that belongs to the other run.
  const SlotHold hold(state.run_slot);

  // Taken out whether it matches or not: a second attempt needs a new preview.
  const auto shown = state.shown_script.take();
  if (!shown) return fail(AppError::validation(std::string(kNotShown)));
  // The fingerprint is computed from the text kept here, and that same text is what runs below;
  // the page sends a recipe id and a fingerprint, never a script.
  if (shown->recipe_id != recipe_id || fingerprint(shown->script) != approved_fingerprint) {
    return fail(AppError::validation(std::string(kNotTheShownOne)));
  }

  const std::string id(recipe_id);
  auto result = run(
      shown->script,
      [&](std::string_view line, bool overwrite) {
        if (events != nullptr) {
          emit_quietly(*events, kLineEvent, ActionLine{id, std::string(line), overwrite}.to_json(), "[local-action]");
        }
      },
      *token);
  if (!result) return fail(to_run_error(result.error()));
  return std::move(result).value();
}

void stop_local_action(LocalActionState& state, const std::optional<std::string>& request_id) {
  // With a request id the slot is left alone even when no chat run matches, so a late stop from a
  // chat cannot end the run started from the screen.
  if (request_id) {
    state.chat_runs.cancel(*request_id);
    return;
  }
  state.run_slot.cancel();
}

AppResult<void> respond_to_local_action(engine::PendingApprovals& local_actions, std::string_view request_id,
                                        bool approved, const std::optional<std::string>& organization_id) {
  // Taken exactly as the page sent it, unless it holds nothing but white space.
  std::optional<std::string> organization;
  if (organization_id && !trim_unicode(*organization_id).empty()) organization = organization_id;

  engine::Decision decision = engine::Decision::denied(organization);
  if (approved) {
    if (!organization) {
      spdlog::warn(
          "[local-action] approved with NO active organisation (request {}) — this will be refused at the "
          "audit, not recorded",
          escaped_text(request_id));
    }
    decision = engine::Decision::approved(organization.value_or(""));
  }
  spdlog::info("[local-action] the person answered {} for request {}", approved ? "APPROVE" : "DECLINE",
               escaped_text(request_id));
  // The answer has been logged by now, so the log line shows what the person chose even when the
  // broker then fails to resolve the request.
  return local_actions.resolve(request_id, std::move(decision));
}

void forget_proposal(LocalActionState& state, std::string_view request_id) {
  state.proposals.forget(request_id);
}

} // namespace corvella::local_actions
