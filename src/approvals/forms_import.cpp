#include "approvals/forms_import.hpp"

#include <spdlog/spdlog.h>

#include "auth/signed_in_access.hpp"
#include "engine/engine_state.hpp"
#include "forms/plan_cache.hpp"
#include "history/chat_store.hpp"
#include "util/text.hpp"

namespace corvella::approvals {

namespace {

constexpr std::string_view kImportOperation = "vireon_forms_import";

AppResult<void> check(const ApprovedImport& request) {
  if (trim_unicode(request.plan_id).empty() || trim_unicode(request.session_id).empty()) {
    return fail(AppError::validation("an approved import needs its plan and its chat"));
  }
  return {};
}

} // namespace

Json approved_forms_input(std::string_view plan_id, Json answers) {
  return Json{{"plan_id", plan_id}, {"answers", std::move(answers)}};
}

std::optional<Json> verdict_record(const engine::ToolResult& result, const std::vector<std::string>& run_lines,
                                   std::string_view plan_id) {
  if (!result.data || !result.data->is_object() || result.data->empty()) return std::nullopt;
  const auto outcome = result.data->find("outcome");
  if (outcome == result.data->end() || !outcome->is_string()) return std::nullopt;
  Json verdict = *result.data;
  verdict["run_lines"] = run_lines;
  verdict["plan_id"] = plan_id;
  const std::string text = fmt::format("```form-import-verdict\n{}\n```", to_json_text(verdict));
  return Json::array({Json{{"type", "text"}, {"text", text}}});
}

AppResult<engine::ToolResult> import_approved_forms(const FormsImportServices& services, const ApprovedImport& request,
                                                    EventSink& events) {
  TRY(check(request));
  if (services.note_approved) services.note_approved(request.plan_id);
  const Json input = approved_forms_input(request.plan_id, request.answers);

  engine::ToolResult final_result;
  auto ran = services.execute_in_chat(kImportOperation, input, request.session_id);
  if (!ran) {
    const std::string text = ran.error().message();
    spdlog::error("[FORMS] the approved import could not run: {}", text);
    final_result = engine::ToolResult{false, fmt::format("The import could not run: {}", text), std::nullopt};
  } else if (auto proposal = engine::parse_write_proposal(ran.value().content)) {
    const engine::StreamingContext context{&events, request.session_id};
    final_result = await_write_approval(services.write_approval, kImportOperation, std::move(*proposal),
                                        std::move(ran).value(), input, context);
  } else {
    final_result = std::move(ran).value();
  }

  if (auto verdict = verdict_record(final_result, request.run_lines, request.plan_id)) {
    if (auto stored = services.add_assistant_message(request.session_id, std::move(*verdict)); !stored) {
      spdlog::error("[FORMS] the import's result could not be recorded in the chat: {}", stored.error().message());
    }
  }
  return final_result;
}

AppResult<engine::ToolResult> program_import_approved_forms(const ApprovedImport& request, EventSink& events) {
  TRY(check(request));
  const auto engine = engine::engine_state().orchestrator.read();
  if (!engine->has_value()) return fail(AppError::internal("Orchestrator not initialized"));
  const engine::ToolRegistry& tools = (*engine)->tools();

  FormsImportServices services;
  services.note_approved = [](std::string_view plan_id) { forms::program_plan_cache().note_approved(plan_id); };
  services.execute_in_chat = [&tools](std::string_view operation, Json input, std::string session_id) {
    return tools.execute_in_chat(operation, std::move(input), std::move(session_id));
  };
  services.write_approval = program_write_approval_services(tools);
  services.add_assistant_message = [](const std::string& session_id, Json content) -> AppResult<void> {
    TRY(history::ChatStore(signed_in_access())
            .add_message_with_id(std::nullopt, session_id, "assistant", std::move(content)));
    return {};
  };
  return import_approved_forms(services, request, events);
}

} // namespace corvella::approvals
