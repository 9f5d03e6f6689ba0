/*
 * Turns the connector's run report into events for the application and prepares the input of forms
 * calls. lines_from_result takes the event text out of a tool result, and emit_run sends it line
 * by line through emit_lines, between a started and a finished event. The two input helpers return
 * new JSON and leave their arguments unchanged.
 */
#include "forms/forms_run.hpp"

#include "engine/write_proposal.hpp"
#include "local_actions/person_actions.hpp"
#include "util/text.hpp"
#include "vireon/vireon_tool.hpp"

namespace corvella::forms {

namespace {

constexpr std::string_view kLogTag = "[FORMS]";

} // namespace

std::optional<std::string> lines_from_result(std::string_view content) {
  const auto report = engine::connector_report(content);
  if (!report || !report->is_object()) return std::nullopt;
  auto events = report->find("events");
  if (events == report->end() || !events->is_string()) return std::nullopt;
  return events->get<std::string>();
}

Json merge_plan_id(const Json& plan, std::string_view plan_id) {
  // The Vireon tool's form input without any input of the model's: the plan and its id, nothing else.
  return vireon::forms_call_input(plan, Json::object(), plan_id);
}

std::size_t emit_lines(EventSink& events, std::string_view lines) {
  std::size_t emitted = 0;
  std::size_t start = 0;
  while (start < lines.size()) {
    std::size_t end = lines.find('\n', start);
    if (end == std::string_view::npos) end = lines.size();
    std::string_view line = lines.substr(start, end - start);
    start = end + 1;
    // Only a line ended by a line feed loses its carriage return: "a\r\n" gives "a", while a final
    // "a\r" keeps it.
    if (end < lines.size() && line.ends_with('\r')) line.remove_suffix(1);
    if (trim_unicode(line).empty()) continue;
    const local_actions::ActionLine payload{std::string(kFormsImportRecipe), std::string(line), false};
    emit_quietly(events, local_actions::kLineEvent, payload.to_json(), kLogTag);
    ++emitted;
  }
  return emitted;
}

std::size_t emit_run(EventSink& events, std::string_view lines, const std::optional<std::string>& failure) {
  emit_quietly(events, kRunStartedEvent, RunStarted{std::string(kFormsImportRecipe)}.to_json(), kLogTag);
  const std::size_t emitted = emit_lines(events, lines);
  // An empty failure means success. The finished event follows the lines in both cases, so a
  // failed run is closed too.
  const RunFinished finished{std::string(kFormsImportRecipe), !failure.has_value(), failure};
  emit_quietly(events, kRunFinishedEvent, finished.to_json(), kLogTag);
  return emitted;
}

Json without_model_prefills(std::string_view operation_name, const Json& input) {
  Json copy = input;
  if (operation_name != kFormsImportRecipe || !copy.is_object()) return copy;
  auto answers = copy.find("answers");
  if (answers == copy.end() || !answers->is_array()) return copy;
  for (auto& answer : *answers) {
    // The assignment replaces whatever the model supplied and adds an empty list where the key was
    // absent.
    if (answer.is_object()) answer["approved_prefills"] = Json::array();
  }
  return copy;
}

} // namespace corvella::forms
