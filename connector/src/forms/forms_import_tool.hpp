#pragma once

// The body of `vireon_forms_import`: checks the person's answers, picks the one that decides the
// planned form, applies its Kürzel, title and prefill approvals, and hands the form to the write
// (`write_form`) on the shared session. A rehearsal rolls back; only an approved repeat (`commit` with
// the expectation of the practice the person approved) may change the database. The answer is always
// the write envelope; refused answers never touch the session.

#include <string>
#include <string_view>
#include <vector>

#include "db/session.hpp"
#include "forms/forms_import_params.hpp"
#include "settings/vireon_config.hpp"
#include "util/result.hpp"
#include "vireon_change/forms_plan.hpp"
#include "write/write_output.hpp"

namespace corvella::connector::forms {

// Why the person's answers cannot be written: the sentence the write envelope shows.
struct AnswerRefusal {
  std::string message;
};

// The answers one by one: at least one, each naming a file, an action of exactly "new" or "update", a
// Kürzel, and an acknowledged match only where it names another form and the answer creates one; no two
// answers with the same Kürzel (trimmed, letter case ignored). The first refusal's text.
Result<void, AnswerRefusal> validate_answers(const std::vector<ImportAnswerParam>& answers);

// The answer that decides the form planned under `planned_kuerzel`: the first whose Kürzel or
// acknowledged match names it (trimmed, letter case ignored), else the only answer. Refuses when none
// decides or the deciding answer asks for an update.
Result<const ImportAnswerParam*, AnswerRefusal> deciding_answer(const std::vector<ImportAnswerParam>& answers,
                                                                std::string_view planned_kuerzel);

// The form as it is to be written: the checks above, then the deciding answer's Kürzel (trimmed) and
// title (when given and not blank), and only the prefills that answers of that Kürzel approved.
Result<vireon::change::Spec, AnswerRefusal> form_to_write(const FormsImportParams& params);

// One call of the tool; `config` is the server's settings for connecting.
WriteOutput import_form(SessionSlot& slot, const VireonConfig& config, const FormsImportParams& params);

} // namespace corvella::connector::forms
