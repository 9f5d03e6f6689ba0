#pragma once

// The import of a form plan the person confirmed in the forms view: the practice-system tool's form
// import run as a tool call of the chat, taken through the write approval when it plans a write, and its
// verdict stored in the chat as an assistant message. No model takes part.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "approvals/write_approval.hpp"
#include "engine/tool.hpp"
#include "errors/app_error.hpp"
#include "util/event_sink.hpp"
#include "util/json.hpp"

namespace corvella::approvals {

// The arguments of forms_import_approved.
struct ApprovedImport {
  std::string plan_id;
  Json answers;
  std::string session_id;
  std::vector<std::string> run_lines;
};

// The arguments of forms_import_approved_batch: the forms of one batch, confirmed together.
struct ApprovedBatch {
  std::vector<ApprovedImport> imports;
  std::string session_id;
};

struct FormsImportServices {
  // Records the plan as the one the person approved (the program's plan cache); nothing when unset.
  std::function<void(std::string_view plan_id)> note_approved;
  std::function<AppResult<engine::ToolResult>(std::string_view operation, Json input, std::string session_id)>
      execute_in_chat;
  WriteApprovalServices write_approval;
  // Stores an assistant message with this content in the chat; the backend gives it its id.
  std::function<AppResult<void>(const std::string& session_id, Json content)> add_assistant_message;
};

// {"plan_id", "answers"}.
Json approved_forms_input(std::string_view plan_id, Json answers);

// The verdict as content blocks (one text block around the compact JSON of the result's data with
// "run_lines" and "plan_id" set), or nothing when the data is no object with a text "outcome".
std::optional<Json> verdict_record(const engine::ToolResult& result, const std::vector<std::string>& run_lines,
                                   std::string_view plan_id);

// Validation "an approved import needs its plan and its chat" when either is blank; every failure of
// the import itself is a ToolResult.
AppResult<engine::ToolResult> import_approved_forms(const FormsImportServices& services, const ApprovedImport& request,
                                                    EventSink& events);

// The forms of a batch, each run as import_approved_forms runs one, but shown together on one approval
// card that the person answers once (await_batch_write_approval); every form's verdict is stored in the
// chat as its own. Answers one result per form, in order. Validation as above for a blank plan or chat,
// and "an approved batch needs its forms" for none, before anything runs.
AppResult<std::vector<engine::ToolResult>> import_approved_batch(const FormsImportServices& services,
                                                                 const ApprovedBatch& batch, EventSink& events);

// The command's body in the program: the same, on the engine's orchestrator (Internal "Orchestrator not
// initialized" before it is built), which stays held for reading for the whole import.
AppResult<engine::ToolResult> program_import_approved_forms(const ApprovedImport& request, EventSink& events);
AppResult<std::vector<engine::ToolResult>> program_import_approved_batch(const ApprovedBatch& batch, EventSink& events);

} // namespace corvella::approvals
