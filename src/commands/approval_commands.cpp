#include "commands/approval_commands.hpp"

#include <optional>
#include <stdexcept>
#include <vector>

#include "approvals/forms_import.hpp"

namespace corvella::commands {

namespace {

// Where a command that runs without windows sends the approval card: nowhere, so the approval ends as
// a card that could not be shown and nothing is written.
class NoWindows : public EventSink {
 public:
  void emit(std::string_view, const OrderedJson&) override { throw std::runtime_error("no window to show it in"); }
};

} // namespace

CommandAnswer forms_import_approved_command(const CommandContext& context, const ArgReader& args) {
  approvals::ApprovedImport request;
  request.plan_id = TRY(args.required<std::string>("planId"));
  request.answers = TRY(args.required<Json>("answers"));
  request.session_id = TRY(args.required<std::string>("sessionId"));
  request.run_lines = TRY(args.optional<std::vector<std::string>>("runLines")).value_or(std::vector<std::string>{});
  // Declared outside the choice below because `events` may refer to it until the import returns.
  NoWindows no_windows;
  EventSink& events = context.events != nullptr ? *context.events : no_windows;
  const engine::ToolResult result = TRY(approvals::program_import_approved_forms(request, events));
  return result.to_json();
}

CommandAnswer forms_import_approved_batch_command(const CommandContext& context, const ArgReader& args) {
  approvals::ApprovedBatch batch;
  batch.session_id = TRY(args.required<std::string>("sessionId"));
  const Json imports = TRY(args.required<Json>("imports"));
  if (!imports.is_array()) return fail(AppError::validation("imports: expected a list of forms"));
  for (const Json& form : imports) {
    // Gives none for a form that is no object, a missing key and a value that is no string, so the
    // check below covers all three with one message.
    const auto text = [&form](const char* key) -> std::optional<std::string> {
      if (!form.is_object()) return std::nullopt;
      const auto found = form.find(key);
      if (found == form.end() || !found->is_string()) return std::nullopt;
      return found->get<std::string>();
    };
    const std::optional<std::string> plan_id = text("planId");
    // "answers" only has to be present; a null passes here and goes on as it is.
    if (!plan_id || !form.contains("answers")) {
      return fail(AppError::validation("imports: each form needs its planId and answers"));
    }
    approvals::ApprovedImport request;
    request.plan_id = *plan_id;
    request.answers = form.at("answers");
    // Run lines are read leniently: anything but a list counts as none, and entries that are no
    // strings are skipped, so ["a", 3, "b"] gives "a" and "b".
    if (const auto lines = form.find("runLines"); lines != form.end() && lines->is_array()) {
      for (const Json& line : *lines) {
        if (line.is_string()) request.run_lines.push_back(line.get<std::string>());
      }
    }
    batch.imports.push_back(std::move(request));
  }
  NoWindows no_windows;
  EventSink& events = context.events != nullptr ? *context.events : no_windows;
  const std::vector<engine::ToolResult> results = TRY(approvals::program_import_approved_batch(batch, events));
  OrderedJson answered = OrderedJson::array();
  for (const engine::ToolResult& result : results) answered.push_back(result.to_json());
  OrderedJson answer = OrderedJson::object();
  answer["results"] = std::move(answered);
  return answer;
}

} // namespace corvella::commands
