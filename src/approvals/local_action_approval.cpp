/*
 * Shows a staged script to the person on an approval card and runs it only after an approval that
 * could be written to the audit log. The request id ties together the staged script, the broker's
 * pending answer, the audit rows and the run events. Control passes from the staged copy to the
 * card, the decision, the decision row, the run and the terminal row. An audit failure before the
 * run prevents it; one after the run is only logged. Refusals and failures come back as a
 * ToolResult, with text that tells the model what happened.
 */
#include "approvals/local_action_approval.hpp"

#include <spdlog/spdlog.h>

#include <exception>

#include "auth/signed_in_access.hpp"
#include "engine/engine_state.hpp"
#include "local_actions/local_action_state.hpp"
#include "local_actions/person_actions.hpp"
#include "local_actions/run_events.hpp"
#include "util/text.hpp"

namespace corvella::approvals {

namespace {

constexpr std::string_view kRequestEvent = "local-action-request";
constexpr std::string_view kLineEvent = "local-action-line";
// Counted in bytes, not characters; local_action_data keeps this much of the end of a longer
// output.
constexpr std::size_t kOutputTail = 8192;
constexpr std::string_view kNoOrganisation =
    "no organisation is selected, so this action cannot be recorded in the "
    "audit log";

OrderedJson request_payload(const engine::StreamingContext& context, const local_actions::Proposal& shown) {
  OrderedJson resolved = OrderedJson::object();
  for (const auto& [name, value] : shown.resolved) resolved[name] = value;
  OrderedJson payload = OrderedJson::object();
  payload["integration"] = shown.integration;
  payload["recipe_id"] = shown.recipe_id;
  payload["request_id"] = shown.request_id;
  payload["resolved"] = std::move(resolved);
  payload["script"] = shown.script;
  payload["session_id"] = context.session_id;
  payload["summary"] = shown.summary;
  payload["title"] = shown.title;
  return payload;
}

// What both audit rows of one action carry about it: neither its title nor its request id.
Json action_plan(const local_actions::Proposal& shown) {
  Json resolved = Json::object();
  for (const auto& [name, value] : shown.resolved) resolved[name] = value;
  return Json{{"script", shown.script},
              {"recipe_id", shown.recipe_id},
              {"integration", shown.integration},
              {"summary", shown.summary},
              {"resolved", std::move(resolved)}};
}

std::optional<std::string> audit_organisation(const engine::Decision& decision) {
  // The generic lambda needs an organization_id in each kind of answer, so a new kind without that
  // field would not compile.
  const std::optional<std::string> given = std::visit(
      [](const auto& answer) -> std::optional<std::string> { return answer.organization_id; }, decision.answer);
  if (!given) return std::nullopt;
  std::string trimmed(trim_unicode(*given));
  // A blank id counts as none, so "  " ends in the same refusal by record_action_audit as a
  // missing id.
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// How the run ended, for the run console: a script that could not start carries its reason; one that
// ran carries its exit code, and a stopped one whether the stop was confirmed.
local_actions::RunFinished run_finished(const std::string& recipe_id, const std::string& request_id,
                                        const local_actions::RunResult& ran) {
  local_actions::RunFinished finished{recipe_id};
  finished.request_id = request_id;
  if (!ran) {
    finished.error = ran.error().display();
    finished.outcome = "could_not_start";
    return finished;
  }
  const local_actions::RunOutcome& outcome = ran.value();
  finished.exit_code = outcome.exit_code;
  finished.stop_confirmed = outcome.stop_confirmed;
  // A stop outweighs success: a run that is both cancelled and succeeded is not ok and has the
  // outcome "stopped".
  finished.ok = !outcome.cancelled && outcome.succeeded;
  finished.outcome = outcome.cancelled ? "stopped" : outcome.succeeded ? "succeeded" : "failed";
  return finished;
}

engine::ToolResult card_not_shown() {
  return {false, "The approval card could not be shown, so nothing was run.", std::nullopt};
}

} // namespace

LocalActionApprovalServices program_local_action_approval_services() {
  LocalActionApprovalServices services;
  // The services hold plain pointers to the engine's and the local actions' state and own none of
  // it.
  services.broker = &engine::engine_state().local_action_approvals;
  services.proposals = &local_actions::local_action_state().proposals;
  services.chat_runs = &local_actions::local_action_state().chat_runs;
  services.authenticated_client = &get_authenticated_client;
  services.run = [](std::string_view script, const local_actions::LineCallback& on_line,
                    const CancellationToken& token) { return local_actions::run(script, on_line, token); };
  return services;
}

Json local_action_data(std::string_view recipe_id, std::string_view title, std::string_view outcome,
                       std::optional<std::int32_t> exit_code, std::string_view output, std::string_view message) {
  std::string shown(output);
  if (output.size() > kOutputTail) {
    // For 10000 bytes the cut starts at byte 1808. If bytes 1808 and 1809 continue a UTF-8
    // character, the start moves on to 1810, so the text does not begin in the middle of a
    // character.
    std::size_t start = output.size() - kOutputTail;
    while (start < output.size() && (static_cast<unsigned char>(output[start]) & 0xC0) == 0x80) ++start;
    shown = fmt::format("…[truncated: showing the last {} of {} bytes]\n", kOutputTail, output.size());
    shown.append(output.substr(start));
  }
  Json inner = Json::object();
  inner["recipe_id"] = recipe_id;
  inner["title"] = title;
  inner["outcome"] = outcome;
  // A missing exit code is written as null, so the key is present in each result.
  inner["exit_code"] = exit_code ? Json(*exit_code) : Json(nullptr);
  inner["output"] = std::move(shown);
  inner["message"] = message;
  return Json{{"local_action", std::move(inner)}};
}

AppResult<void> record_action_audit(const LocalActionApprovalServices& services, const ActionAuditRow& row) {
  // Without an organisation the call fails before a client is requested. For an approval,
  // await_local_action_approval turns that failure into a refusal to run.
  const bool blank = !row.organization_id || trim_unicode(*row.organization_id).empty();
  if (blank) {
    spdlog::warn("[local-action] '{}' {} not recorded: {}", row.recipe_id, row.outcome, kNoOrganisation);
    return fail(AppError::validation(std::string(kNoOrganisation)));
  }
  // A client that cannot be had, like a failed call below, goes back to the caller, who decides
  // whether it blocks the run or is merely logged.
  const supabase::SupabaseClient client = TRY(services.authenticated_client());
  Json params = Json::object();
  params["p_organization_id"] = std::string(trim_unicode(*row.organization_id));
  params["p_request_id"] = row.request_id;
  params["p_row_kind"] = row.row_kind;
  params["p_action"] = row.recipe_id;
  // The plan is borrowed for the length of this call; a null pointer is recorded as an empty
  // object.
  params["p_plan"] = row.plan != nullptr ? *row.plan : Json::object();
  params["p_outcome"] = row.outcome;
  params["p_decided_by"] = row.decided_by ? Json(*row.decided_by) : Json(nullptr);
  params["p_error_message"] = row.error_message ? Json(*row.error_message) : Json(nullptr);
  TRY(client.rpc_body("assistant_record_action", to_json_text(params)));
  return {};
}

engine::ToolResult await_local_action_approval(const LocalActionApprovalServices& services,
                                               local_actions::Proposal proposal,
                                               const engine::StreamingContext& context, CancellationToken cancel) {
  const std::string request_id = proposal.request_id;
  // The card shows the staged copy: that is what can run. A model's account of the proposal that does not
  // match it is not shown at all.
  const std::optional<local_actions::ScriptPreview> staged = services.proposals->find(request_id);
  if (!staged) {
    spdlog::error("[local-action] could not present the approval card: '{}' (request {}) is not staged",
                  proposal.recipe_id, request_id);
    return card_not_shown();
  }
  const local_actions::Proposal shown = local_actions::Proposal::of(request_id, *staged);
  if (shown != proposal) {
    // After a mismatch the staged script is dropped too, so the request id does not keep pointing
    // at a script whose card was refused.
    services.proposals->forget(request_id);
    spdlog::error("[local-action] could not present the approval card: '{}' (request {}) differs from what was staged",
                  proposal.recipe_id, request_id);
    return card_not_shown();
  }

  // Registered before the card event goes out, because an answer can follow the event at once and
  // needs a pending request to arrive at.
  engine::DecisionReceiver answer = services.broker->register_request(request_id, context.session_id);
  try {
    context.events->emit(kRequestEvent, request_payload(context, shown));
  } catch (const std::exception& error) {
    // With no card to answer, both the pending request and the staged script have to be withdrawn;
    // otherwise they would be left behind.
    services.broker->cancel(request_id);
    services.proposals->forget(request_id);
    spdlog::error("[local-action] could not present the approval card: {}", error.what());
    return card_not_shown();
  }

  spdlog::info("[local-action] proposed '{}' (request {}) — waiting for the person", shown.recipe_id, request_id);
  // Waits here until the request is settled. An empty result means it ended without a decision,
  // which is not the same as a refusal and writes no audit row.
  const std::optional<engine::Decision> decision = answer.receive();
  if (!decision) {
    services.proposals->forget(request_id);
    spdlog::warn("[local-action] '{}' was never answered", shown.recipe_id);
    return {false, "Nobody answered, so nothing was run.",
            local_action_data(shown.recipe_id, shown.title, "never_answered", std::nullopt, "",
                              "Nobody answered the approval card, so nothing ran.")};
  }

  const std::optional<std::string> organisation = audit_organisation(*decision);
  // One plan serves both the decision row and the terminal row, so the two describe the action
  // identically. The rows point to it, so it has to stay alive until the last one is written.
  const Json plan = action_plan(shown);
  // Decision rows share the request, plan and organisation; only the outcome, who decided and the
  // error differ between the branches.
  auto decision_row = [&](std::string_view outcome, std::optional<std::string> decided_by,
                          std::optional<std::string> error) {
    return record_action_audit(services, ActionAuditRow{"decision", request_id, shown.recipe_id, &plan, outcome,
                                                        std::move(decided_by), organisation, std::move(error)});
  };

  if (const auto* denied = std::get_if<engine::Decision::Denied>(&decision->answer)) {
    services.proposals->forget(request_id);
    spdlog::info("[local-action] the person declined '{}'", shown.recipe_id);
    // A withdrawn request is recorded as decided by "stop", an explicit refusal as decided by
    // "person". A failure to record either is only logged, as nothing is going to run.
    if (auto audited = decision_row("declined", denied->withdrawn ? "stop" : "person", std::nullopt); !audited) {
      spdlog::error("[local-action] the DECLINED '{}' was not audited: {}", shown.recipe_id, audited.error().message());
    }
    // The leading true marks an ordinary answer: declined, stopped and non-zero exits return it as
    // well. False is kept for a card, an approval or a start that did not work out.
    return {true,
            fmt::format("The person declined to run '{}'. Nothing ran. Do not propose this again unless they ask.",
                        shown.title),
            local_action_data(shown.recipe_id, shown.title, "declined", std::nullopt, "",
                              "The person declined it. Nothing ran. Do not propose this again unless they ask.")};
  }

  // Only the staged script may run, and only when it is still the one the card showed.
  const std::optional<local_actions::ScriptPreview> taken = services.proposals->take(request_id);
  // The answer may take a long time, so the staged script is taken only now and its text compared
  // again with what the card showed. The test for an empty `taken` has to come first, since the
  // second half reads through it.
  if (!taken || taken->script != shown.script) {
    const char* why = !taken ? "the approved script was no longer staged; nothing ran"
                             : "the staged script was not the one shown for approval; nothing ran";
    spdlog::error("[local-action] '{}' was approved but its script was gone", shown.recipe_id);
    // The person did approve, so the row names them as the one who decided, and the outcome and
    // error tell why nothing ran.
    if (auto audited = decision_row("approved_but_gone", "person", why); !audited) {
      spdlog::error("[local-action] the APPROVED-BUT-GONE '{}' was not audited: {}", shown.recipe_id,
                    audited.error().message());
    }
    return {false,
            fmt::format("'{}' was approved but its script was no longer available, so nothing was run.", shown.title),
            local_action_data(shown.recipe_id, shown.title, "gone", std::nullopt, "",
                              "It was approved but its script was no longer available, so nothing ran.")};
  }

  spdlog::info("[local-action] the person approved '{}' — running", shown.recipe_id);
  // This row must be written before the script starts. If there is no organisation, no client or
  // the call fails, the function returns here and the script is not run.
  if (auto audited = decision_row("approved", "person", std::nullopt); !audited) {
    const std::string text = audited.error().message();
    spdlog::error("[local-action] '{}' was approved but could NOT be audited: {} — refusing to run it", shown.recipe_id,
                  text);
    return {false,
            fmt::format("'{}' was approved but could not be recorded in the audit log, so it was not run: {}. Nothing "
                        "has changed on this machine.",
                        shown.title, text),
            std::nullopt};
  }

  EventSink& events = *context.events;
  const std::string recipe_id = shown.recipe_id;
  // The callback refers to the local `events` and `recipe_id`, so it must not be called after this
  // function has returned.
  const local_actions::LineCallback on_line = [&events, &recipe_id](std::string_view line, bool overwrite) {
    emit_quietly(events, kLineEvent, local_actions::ActionLine{recipe_id, std::string(line), overwrite}.to_json(),
                 "[local-action]");
  };
  // The run gets a token derived from the caller's, and the same token goes to the chat_runs entry
  // and to the runner, which ties the entry to this one run.
  const CancellationToken run_token = cancel.child();
  std::optional<local_actions::ChatRuns::Entry> entered;
  // Entered before the started event is sent, so a listener reacting to that event finds the run
  // already listed. chat_runs may be null, in which case there is no entry.
  if (services.chat_runs != nullptr) entered.emplace(*services.chat_runs, request_id, run_token);
  emit_quietly(events, local_actions::kRunStartedEvent,
               local_actions::RunStarted{shown.recipe_id, request_id, context.session_id, shown.title,
                                         local_actions::recipe_title_key(shown.recipe_id)}
                   .to_json(),
               "[local-action]");
  // Runs the text that was just compared with the card, and returns once the script has ended,
  // been stopped or failed to start.
  const local_actions::RunResult ran = services.run(taken->script, on_line, run_token);
  // Destroys the entry right after the run instead of at the end of the function, so the run is no
  // longer listed when the finished event goes out.
  entered.reset();
  emit_quietly(events, local_actions::kRunFinishedEvent, run_finished(shown.recipe_id, request_id, ran).to_json(),
               "[local-action]");

  const local_actions::TerminalRow terminal = local_actions::terminal_row(ran);
  // Written for a script that could not start as well. No decider is given, because the end of a
  // run is not a decision, and a failure here cannot undo the run, so the result is still
  // returned.
  if (auto audited =
          record_action_audit(services, ActionAuditRow{"terminal", request_id, shown.recipe_id, &plan, terminal.status,
                                                       std::nullopt, organisation, terminal.detail});
      !audited) {
    spdlog::error(
        "[local-action] '{}' finished as '{}' but the terminal row was not written: {} — this run will read "
        "as an UNKNOWN outcome, which is correct: we cannot show what happened",
        shown.recipe_id, terminal.status, audited.error().message());
  }

  if (!ran) {
    const std::string text = ran.error().display();
    spdlog::error("[local-action] '{}' could not run: {}", shown.recipe_id, text);
    return {false, fmt::format("'{}' could not be started: {}", shown.title, text),
            local_action_data(shown.recipe_id, shown.title, "could_not_start", std::nullopt, "",
                              "It could not be started, so nothing ran.")};
  }
  const local_actions::RunOutcome& outcome = ran.value();
  // Tested before success, in the same order as in run_finished, so the tool result and the run
  // console agree on a run that was stopped just as it succeeded.
  if (outcome.cancelled) {
    spdlog::info("[local-action] '{}' was stopped (group confirmed gone: {})", shown.recipe_id, outcome.stop_confirmed);
    return {true,
            fmt::format("The person stopped '{}' while it was running. It did not finish. Do not start it again unless "
                        "they ask. Its output so far is in this result.",
                        shown.title),
            local_action_data(shown.recipe_id, shown.title, "stopped", outcome.exit_code, outcome.stdout_text,
                              "The person stopped it while it was running. It did not finish. Do not start it again "
                              "unless they ask.")};
  }
  if (outcome.succeeded) {
    spdlog::info("[local-action] '{}' finished, exit 0", shown.recipe_id);
    return {true, fmt::format("'{}' ran and finished successfully. Its output is in this result.", shown.title),
            local_action_data(shown.recipe_id, shown.title, "succeeded", outcome.exit_code, outcome.stdout_text,
                              "It ran and finished successfully.")};
  }
  // This text goes only into the log and the message; the data keeps the optional code itself,
  // null when there is none.
  const std::string code = outcome.exit_code ? std::to_string(*outcome.exit_code) : "none (ended by a signal)";
  spdlog::info("[local-action] '{}' finished, exit {}", shown.recipe_id, code);
  std::string output = outcome.stdout_text;
  // stderr goes last, so the cut in local_action_data removes stdout first. With 9000 bytes of
  // stdout and 500 of stderr, the 8192 bytes kept are all of stderr, the line break and the last
  // 7691 bytes of stdout.
  if (!outcome.stderr_text.empty()) output += "\n" + outcome.stderr_text;
  return {
      true,
      fmt::format("'{}' ran and ended with exit code {}. That may be a normal answer rather than a fault — read the "
                  "output in this result.",
                  shown.title, code),
      local_action_data(shown.recipe_id, shown.title, "failed", outcome.exit_code, output,
                        "It ran and ended with a non-zero exit code. That may be a normal answer rather than a "
                        "fault — read the output.")};
}

} // namespace corvella::approvals
