/*
 * Runs confirmed form imports as tool calls of a chat, one at a time or as a batch. Both ways
 * check the request, note the plan as approved, run the import and look at the reply: a write
 * proposal goes to the write approval, while another reply is already the result. The verdict
 * found in a result is then stored in the chat. The program variants bind these steps to the
 * engine's tools and hold the orchestrator for reading until the import is over.
 */
#include "approvals/forms_import.hpp"

#include <spdlog/spdlog.h>

#include <optional>
#include <utility>

#include "auth/signed_in_access.hpp"
#include "engine/engine_state.hpp"
#include "forms/plan_cache.hpp"
#include "history/chat_store.hpp"
#include "util/text.hpp"

namespace corvella::approvals {

namespace {

constexpr std::string_view kImportOperation = "vireon_forms_import";

// A batch runs under its own session_id; the one inside each import is neither checked nor used on
// this path.
AppResult<void> check(const ApprovedBatch& batch) {
  if (batch.imports.empty()) return fail(AppError::validation("an approved batch needs its forms"));
  for (const ApprovedImport& request : batch.imports) {
    if (trim_unicode(request.plan_id).empty() || trim_unicode(batch.session_id).empty()) {
      return fail(AppError::validation("an approved import needs its plan and its chat"));
    }
  }
  return {};
}

AppResult<void> check(const ApprovedImport& request) {
  if (trim_unicode(request.plan_id).empty() || trim_unicode(request.session_id).empty()) {
    return fail(AppError::validation("an approved import needs its plan and its chat"));
  }
  return {};
}

// The name the card gives a form: the Kürzel and title of its answers (the first answer that has them).
std::pair<std::string, std::string> form_name(const Json& answers) {
  // The two names may come from different answers. For [{"file": "a.pdf"}, {"kuerzel": "AB",
  // "title": "T"}] the result is "AB" and "a.pdf", because the first answer's file fills the title
  // before the second answer is read.
  std::string kuerzel;
  std::string title;
  if (!answers.is_array()) return {kuerzel, title};
  for (const Json& answer : answers) {
    if (!answer.is_object()) continue;
    const auto text = [&answer](const char* key) {
      const auto found = answer.find(key);
      // A missing key and a value that is not text both count as empty, which lets a later answer
      // supply the name.
      return found != answer.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    if (kuerzel.empty()) kuerzel = text("kuerzel");
    if (title.empty()) title = text("title");
    if (title.empty()) title = text("file");
  }
  return {kuerzel, title};
}

// The import's tool result before any approval: the connector's run, or why it could not run.
engine::ToolResult failed_to_run(const AppError& error) {
  const std::string text = error.message();
  spdlog::error("[FORMS] the approved import could not run: {}", text);
  // The result carries no data, so verdict_record yields nothing for it and no chat message is
  // stored.
  return engine::ToolResult{false, fmt::format("The import could not run: {}", text), std::nullopt};
}

void record_verdict(const FormsImportServices& services, const engine::ToolResult& result,
                    const ApprovedImport& request, const std::string& session_id) {
  if (auto verdict = verdict_record(result, request.run_lines, request.plan_id)) {
    // A failed store is only logged: the import is already over and its result still has to reach
    // the caller.
    if (auto stored = services.add_assistant_message(session_id, std::move(*verdict)); !stored) {
      spdlog::error("[FORMS] the import's result could not be recorded in the chat: {}", stored.error().message());
    }
  }
}

FormsImportServices program_services(const engine::ToolRegistry& tools) {
  FormsImportServices services;
  services.note_approved = [](std::string_view plan_id) { forms::program_plan_cache().note_approved(plan_id); };
  // This closure refers to the engine's tools, so the services must not outlive the orchestrator
  // hold taken by the program functions below.
  services.execute_in_chat = [&tools](std::string_view operation, Json input, std::string session_id) {
    return tools.execute_in_chat(operation, std::move(input), std::move(session_id));
  };
  services.write_approval = program_write_approval_services(tools);
  services.add_assistant_message = [](const std::string& session_id, Json content) -> AppResult<void> {
    TRY(history::ChatStore(signed_in_access())
            .add_message_with_id(std::nullopt, session_id, "assistant", std::move(content)));
    return {};
  };
  return services;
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
  // Works on a copy, so the caller's result stays as it was. Keys named "run_lines" or "plan_id"
  // in the data are overwritten.
  Json verdict = *result.data;
  verdict["run_lines"] = run_lines;
  verdict["plan_id"] = plan_id;
  const std::string text = fmt::format("```form-import-verdict\n{}\n```", to_json_text(verdict));
  return Json::array({Json{{"type", "text"}, {"text", text}}});
}

AppResult<engine::ToolResult> import_approved_forms(const FormsImportServices& services, const ApprovedImport& request,
                                                    EventSink& events) {
  TRY(check(request));
  // An unset hook is skipped, since calling an empty std::function throws.
  if (services.note_approved) services.note_approved(request.plan_id);
  const Json input = approved_forms_input(request.plan_id, request.answers);

  engine::ToolResult final_result;
  // The input is copied into the call because the write approval needs the same input again.
  auto ran = services.execute_in_chat(kImportOperation, input, request.session_id);
  if (!ran) {
    final_result = failed_to_run(ran.error());
  } else if (auto proposal = engine::parse_write_proposal(ran.value().content)) {
    const engine::StreamingContext context{&events, request.session_id};
    // The approval receives the proposal together with the first reply and the input; what it
    // answers replaces that reply as the import's result.
    final_result = await_write_approval(services.write_approval, kImportOperation, std::move(*proposal),
                                        std::move(ran).value(), input, context);
  } else {
    final_result = std::move(ran).value();
  }

  record_verdict(services, final_result, request, request.session_id);
  return final_result;
}

AppResult<std::vector<engine::ToolResult>> import_approved_batch(const FormsImportServices& services,
                                                                 const ApprovedBatch& batch, EventSink& events) {
  TRY(check(batch));
  // Slots are filled in two passes: forms without a proposal at once, the others after the card is
  // answered. An empty slot means the form still waits for the card.
  std::vector<std::optional<engine::ToolResult>> results(batch.imports.size());
  std::vector<BatchWrite> writes;
  std::vector<std::size_t> written_at;
  for (std::size_t at = 0; at < batch.imports.size(); ++at) {
    const ApprovedImport& request = batch.imports[at];
    if (services.note_approved) services.note_approved(request.plan_id);
    Json input = approved_forms_input(request.plan_id, request.answers);
    auto ran = services.execute_in_chat(kImportOperation, input, batch.session_id);
    if (!ran) {
      results[at] = failed_to_run(ran.error());
    } else if (auto proposal = engine::parse_write_proposal(ran.value().content)) {
      auto [kuerzel, title] = form_name(request.answers);
      writes.push_back(BatchWrite{std::move(*proposal), std::move(input), std::move(kuerzel), std::move(title)});
      // Remembers which form each write belongs to. If the second of three forms fails to run and
      // the others propose writes, written_at is {0, 2} and the second answer goes to results[2].
      written_at.push_back(at);
    } else {
      results[at] = std::move(ran).value();
    }
  }
  if (!writes.empty()) {
    const engine::StreamingContext context{&events, batch.session_id};
    std::vector<engine::ToolResult> answered =
        await_batch_write_approval(services.write_approval, kImportOperation, std::move(writes), context);
    // Relies on one answer per write, in the order of `writes`; the loop below reads each slot
    // without testing it.
    for (std::size_t k = 0; k < answered.size(); ++k) results[written_at[k]] = std::move(answered[k]);
  }

  std::vector<engine::ToolResult> out;
  out.reserve(results.size());
  for (std::size_t at = 0; at < results.size(); ++at) {
    // The verdict is stored before the result is moved out, and in the order of the forms,
    // whichever pass filled the slot.
    record_verdict(services, *results[at], batch.imports[at], batch.session_id);
    out.push_back(std::move(*results[at]));
  }
  return out;
}

AppResult<engine::ToolResult> program_import_approved_forms(const ApprovedImport& request, EventSink& events) {
  // Checked here as well as in import_approved_forms, so that a blank plan or chat is reported as
  // such even when the orchestrator is not built yet.
  TRY(check(request));
  const auto engine = engine::engine_state().orchestrator.read();
  if (!engine->has_value()) return fail(AppError::internal("Orchestrator not initialized"));
  return import_approved_forms(program_services((*engine)->tools()), request, events);
}

AppResult<std::vector<engine::ToolResult>> program_import_approved_batch(const ApprovedBatch& batch,
                                                                         EventSink& events) {
  // As for a single form, an invalid batch is refused before the orchestrator is looked at.
  TRY(check(batch));
  const auto engine = engine::engine_state().orchestrator.read();
  if (!engine->has_value()) return fail(AppError::internal("Orchestrator not initialized"));
  return import_approved_batch(program_services((*engine)->tools()), batch, events);
}

} // namespace corvella::approvals
