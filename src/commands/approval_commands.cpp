#include "commands/approval_commands.hpp"

#include <stdexcept>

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
  NoWindows no_windows;
  EventSink& events = context.events != nullptr ? *context.events : no_windows;
  const engine::ToolResult result = TRY(approvals::program_import_approved_forms(request, events));
  return result.to_json();
}

} // namespace corvella::commands
