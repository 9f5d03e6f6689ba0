#pragma once

// The forms plan's run as the window sees it, shared by the chat's tool round and the plan-run command:
// the connector's run-event lines read out of a plan result and replayed as a local-action run of the
// forms-import recipe; the plan a connector call carries; and the copy of a form-import input with every
// prefill the model supplied taken out (prefills are the person's to approve, never the model's).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "local_actions/run_events.hpp"
#include "util/event_sink.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace corvella::forms {

inline constexpr std::string_view kFormsImportRecipe = "vireon_forms_import";
using local_actions::kRunFinishedEvent;
using local_actions::kRunStartedEvent;
using local_actions::RunFinished;
using local_actions::RunStarted;

// The "events" text of a plan result: the content as JSON, or the JSON inside its "result" string when
// it has one; nothing when either is not JSON or "events" is not a string.
std::optional<std::string> lines_from_result(std::string_view content);

// The connector call's arguments for a held plan: a copy of an object with "plan_id" set (added or
// replaced); any other value gives an object holding only "plan_id".
Json merge_plan_id(const Json& plan, std::string_view plan_id);

// One "local-action-line" per line of `lines` that is not blank (Unicode white space), in order. Lines
// end at a line feed; a carriage return before it belongs to the ending; a last line without a line
// feed counts. Lines are sent untrimmed. Answers the number sent; failed emissions are ignored.
std::size_t emit_lines(EventSink& events, std::string_view lines);

// "local-action-run-started", the lines through emit_lines, then "local-action-run-finished" carrying
// `failure`. Answers the number of lines emitted; failed emissions are ignored.
std::size_t emit_run(EventSink& events, std::string_view lines, const std::optional<std::string>& failure);

// For "vireon_forms_import" with an "answers" list: a copy whose every object in that list has
// "approved_prefills" set to an empty list. Any other input: an unchanged copy.
Json without_model_prefills(std::string_view operation_name, const Json& input);

} // namespace corvella::forms
