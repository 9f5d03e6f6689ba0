/*
 * Turns the arguments of one import call into a form and writes it over the shared session.
 * Control runs from import_form through form_to_write, which validates the answers, builds the
 * planned spec, finds the deciding answer and lets it overwrite parts of that spec. That all
 * happens on local data before the session lock is taken, so a refused call neither waits for the
 * session nor opens a connection. The lock is then held across connecting and writing, and a
 * failure at either stage comes back as an error envelope.
 */
#include "forms/forms_import_tool.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "forms/forms_exec.hpp"
#include "util/text.hpp"

namespace corvella::connector::forms {

namespace change = vireon::change;

namespace {

bool is_blank(std::string_view text) {
  return trim_unicode(text).empty();
}

// The checks run in this order because the later messages quote answer.file, and the
// acknowledgement checks rely on an action that is already known to be "new" or "update".
Result<void, AnswerRefusal> check_answer(const ImportAnswerParam& answer) {
  if (is_blank(answer.file)) return fail(AnswerRefusal{"an answer names no file"});
  if (answer.action != "new" && answer.action != "update") {
    return fail(AnswerRefusal{fmt::format("answer for '{}' has action '{}'; only 'new' or 'update' can be written",
                                          answer.file, answer.action)});
  }
  if (is_blank(answer.kuerzel)) return fail(AnswerRefusal{fmt::format("answer for '{}' names no Kürzel", answer.file)});
  if (answer.acknowledged_match) {
    if (trim_unicode(*answer.acknowledged_match) == trim_unicode(answer.kuerzel)) {
      return fail(AnswerRefusal{fmt::format(
          "answer for '{}' sets kuerzel and acknowledged_match to the same value ('{}'), which names no new form",
          answer.file, answer.kuerzel)});
    }
    // Only "update" can still reach this branch, since any other action was refused above.
    if (answer.action != "new") {
      return fail(AnswerRefusal{
          fmt::format("answer for '{}' is an '{}' but carries acknowledged_match, which only applies when "
                      "creating a new form despite a match",
                      answer.file, answer.action)});
    }
  }
  return {};
}

// Steps before the session is touched; a refusal is logged and answered without the database.
Result<change::Spec, AnswerRefusal> refused(AnswerRefusal refusal) {
  spdlog::warn("[FORMS] refused an import: {}", refusal.message);
  return fail(std::move(refusal));
}

} // namespace

// The desktop program's card already checks the answers, but this is the last boundary before the
// database and any MCP client can call the tool: answers that would write an unintended form (an
// action nobody chose, an acknowledgement that names the form itself, two forms under one Kürzel) are
// refused here whoever sent them.
Result<void, AnswerRefusal> validate_answers(const std::vector<ImportAnswerParam>& answers) {
  if (answers.empty()) return fail(AnswerRefusal{"no answers were supplied, so there is nothing to import"});
  for (const auto& answer : answers) TRY(check_answer(answer));
  // The duplicate check is a second pass, so by now each answer has a Kürzel and blank ones are
  // never compared. Keys are compared instead of the raw text: "ab1" and " AB1" count as the same
  // Kürzel.
  std::vector<std::string> keys;
  for (const auto& answer : answers) {
    std::string key = change::kuerzel_key(answer.kuerzel);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
      return fail(AnswerRefusal{"two answers name the same Kürzel; each form needs its own"});
    }
    keys.push_back(std::move(key));
  }
  return {};
}

// The result points into `answers`, so the vector must outlive it and stay unchanged while it is
// used.
Result<const ImportAnswerParam*, AnswerRefusal> deciding_answer(const std::vector<ImportAnswerParam>& answers,
                                                                std::string_view planned_kuerzel) {
  const std::string planned = change::kuerzel_key(planned_kuerzel);
  const ImportAnswerParam* decides = nullptr;
  for (const auto& answer : answers) {
    // With a form planned as "AB", an answer with Kürzel "AB2" and acknowledged match "AB" still
    // decides it, although its own Kürzel differs.
    const bool names_it = change::kuerzel_key(answer.kuerzel) == planned ||
                          (answer.acknowledged_match && change::kuerzel_key(*answer.acknowledged_match) == planned);
    if (names_it) {
      decides = &answer;
      break;
    }
  }
  // An edited Kürzel without an acknowledged match names the planned form nowhere. A single answer
  // can only mean this form, while with two or more the choice would be a guess and is refused
  // below.
  if (decides == nullptr && answers.size() == 1) decides = &answers.front();
  if (decides == nullptr)
    return fail(AnswerRefusal{fmt::format("no answer decides the form planned as '{}'", planned_kuerzel)});
  // Checked after the choice, so an "update" answer that belongs to another form does not stop
  // this one.
  if (decides->action == "update") {
    return fail(AnswerRefusal{"an import creates forms; updating an existing form is a separate request"});
  }
  return decides;
}

Result<change::Spec, AnswerRefusal> form_to_write(const FormsImportParams& params) {
  if (auto valid = validate_answers(params.answers); !valid) return refused(std::move(valid).error());
  change::Spec form = spec_from_pages(params.kuerzel, params.title, params.title_page, params.pages);
  auto decides = deciding_answer(params.answers, params.kuerzel);
  if (!decides) return refused(std::move(decides).error());
  // The first dereference opens the Result, the second follows the pointer into params.answers.
  const ImportAnswerParam& answer = **decides;

  // A person who edited the Kürzel, or chose a new form despite a match, gets the Kürzel of the answer.
  form.kuerzel = std::string(trim_unicode(answer.kuerzel));
  // A missing or blank title keeps the planned one.
  if (answer.title && !is_blank(*answer.title)) form.title = std::string(trim_unicode(*answer.title));

  // Must follow the change of form.kuerzel: approvals are looked up under the Kürzel that will be
  // written, not the planned one.
  const std::vector<change::ApprovedPrefill> approved =
      change::approvals_for(params.answers, change::kuerzel_key(form.kuerzel));
  // Unapproved prefills are dropped from the form and do not refuse it; the rest is still written.
  if (const std::size_t removed = change::apply_prefill_approvals(form, approved); removed != 0) {
    spdlog::info("[FORMS] {} Vorbefüllung(en) not approved in the card — not written ({} approved)", removed,
                 approved.size());
  }
  return form;
}

WriteOutput import_form(SessionSlot& slot, const VireonConfig& config, const FormsImportParams& params) {
  auto form = form_to_write(params);
  if (!form) return WriteOutput::from_error(std::move(form).error().message);
  // Held until return, because the connection in the slot is shared and both the connect step and
  // the write use it.
  std::lock_guard hold(slot.lock);
  if (auto connected = ensure_connected(slot, config); !connected) {
    return WriteOutput::from_error(std::move(connected).error().message);
  }
  // The flag is the inverse of commit, so a call without commit is a rehearsal.
  auto written = write_form(*slot.connection, *form, !params.commit, params.expect, clock_now_ms());
  if (!written) return WriteOutput::from_error(std::move(written).error().message);
  return WriteOutput::from_report(written->to_json());
}

} // namespace corvella::connector::forms
