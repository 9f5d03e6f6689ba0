#pragma once

// What a tool round does for the forms-import plan of a chat: the connector's run-event lines read out
// of a plan result and replayed to the window as a local-action run of the forms-import recipe, and the
// copy of a form-import input with every prefill the model supplied taken out (prefills are the
// person's to approve, never the model's).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/event_sink.hpp"
#include "util/json.hpp"

namespace corvella::forms {

inline constexpr std::string_view kFormsImportRecipe = "vireon_forms_import";

// The "events" text of a plan result: the content as JSON, or the JSON inside its "result" string when
// it has one; nothing when either is not JSON or "events" is not a string.
std::optional<std::string> lines_from_result(std::string_view content);

// Emits "local-action-run-started", one "local-action-line" per line that is not blank, and
// "local-action-run-finished" (ok exactly when there is no failure text). Answers the number of lines
// emitted; failed emissions are ignored.
std::size_t emit_run(EventSink& events, std::string_view lines, const std::optional<std::string>& failure);

// For "vireon_forms_import" with an "answers" list: a copy whose every object in that list has
// "approved_prefills" set to an empty list. Any other input: an unchanged copy.
Json without_model_prefills(std::string_view operation_name, const Json& input);

} // namespace corvella::forms
