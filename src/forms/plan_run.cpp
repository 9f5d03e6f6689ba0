#include "forms/plan_run.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "forms/forms_run.hpp"
#include "util/text.hpp"

namespace corvella::forms {

namespace {

std::string text_member(const Json& arguments, const char* key) {
  const auto member = arguments.find(key);
  return member != arguments.end() && member->is_string() ? member->get<std::string>() : std::string();
}

// The existing-form question for the plan's Kürzel, or nothing: every way the check cannot be made is
// logged, and the run goes on without the question.
std::optional<std::string> question_for(const std::string& kuerzel, const std::string& title,
                                        const PlanRunSources& sources) {
  auto inputs = sources.connection();
  if (!inputs) {
    spdlog::info("[FORMS] the active connection could not be read ({}); planning without the existing-form check",
                 inputs.error().message());
    return std::nullopt;
  }
  if (!inputs->has_value()) {
    spdlog::info("[FORMS] no active connection; planning without the existing-form check");
    return std::nullopt;
  }
  const auto used = kuerzel_already_used(**inputs, kuerzel, sources.check);
  if (!used) {
    spdlog::info("[FORMS] could not check whether '{}' is taken ({}); planning without the question",
                 escaped_text(kuerzel), escaped_text(used.error().code));
    return std::nullopt;
  }
  if (!*used) return std::nullopt;
  spdlog::info("[FORMS] '{}' is already used by a visible form \u2014 asking", escaped_text(kuerzel));
  return existing_form_question(kuerzel, title);
}

} // namespace

AppResult<std::size_t> run_forms_plan(std::string_view plan_id, const PlanRunSources& sources, EventSink& events) {
  const std::optional<Json> plan = sources.plans->get(plan_id);
  if (!plan) {
    return fail(AppError::config(
        fmt::format("that form plan is no longer available (plan_id '{}'); parse the PDF again", plan_id)));
  }
  const Json arguments = merge_plan_id(*plan, plan_id);
  const std::string kuerzel = text_member(arguments, "kuerzel");
  const std::string title = text_member(arguments, "title");

  auto called = sources.connector->call(kFormsPlanTool, arguments);
  if (!called) {
    // Nothing was planned and no run event was sent: the window shows the error, the log keeps it.
    spdlog::warn("[FORMS] plan '{}' could not be run: {}", escaped_text(plan_id),
                 escaped_text(called.error().message()));
    return fail(std::move(called).error());
  }
  const engine::ToolResult answer = std::move(*called);
  // The connector has planned it: from now on the plan may make room for newer ones.
  sources.plans->note_run(plan_id);
  std::string lines = lines_from_result(answer.content).value_or(std::string());
  if (!kuerzel.empty()) {
    if (auto question = question_for(kuerzel, title, sources)) {
      // A last connector line without its line feed stays a line of its own.
      if (!lines.empty() && !lines.ends_with('\n')) lines += '\n';
      lines += *question;
    }
  }

  std::optional<std::string> failure;
  if (trim_unicode(lines).empty()) failure = std::string(kNothingPlanned);
  const std::size_t sent = emit_run(events, lines, failure);
  if (sent == 0) return fail(AppError::config(std::string(kNothingPlanned)));
  spdlog::info("[FORMS] plan reported {} event line(s)", sent);
  return sent;
}

} // namespace corvella::forms
