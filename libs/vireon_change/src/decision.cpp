/*
 * Applies a person's answers to a parsed form before it is imported as a new one. decide picks the
 * answer that belongs to the form, takes over its Kürzel and title, and strips the prefills it
 * does not approve. Kürzel are compared through kuerzel_key, so case and outer white space do not
 * count.
 */
#include "vireon_change/decision.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace vireon::change {

using corvella::fail;
using corvella::Json;
using corvella::JsonError;
using corvella::Result;

Result<std::vector<Answer>, JsonError> read_answers(const Json& value) {
  return corvella::serde::sequence(value, &Answer::read);
}

bool same(std::string_view a, std::string_view b) {
  return kuerzel_key(a) == kuerzel_key(b);
}

namespace {

// The first answer naming the proposed Kürzel, directly or as its acknowledged match, wins. A
// single answer counts even when neither agrees, which covers a form renamed in the answer; with
// several answers and no match the result is null.
const Answer* chosen_answer(const std::string& proposed, const std::vector<Answer>& answers) {
  const auto matches = std::find_if(answers.begin(), answers.end(), [&](const Answer& answer) {
    return same(answer.kuerzel, proposed) || (answer.acknowledged_match && same(*answer.acknowledged_match, proposed));
  });
  if (matches != answers.end()) return &*matches;
  return answers.size() == 1 ? &answers.front() : nullptr;
}

bool is_blank(const std::optional<std::string>& text) {
  return !text || corvella::trim_unicode(*text).empty();
}

} // namespace

Result<Decided, DecisionRefusal> decide(Spec spec, const std::vector<Answer>& answers) {
  const Answer* answer = chosen_answer(spec.kuerzel, answers);
  if (answer == nullptr) return fail(DecisionRefusal{kDecisionNoAnswer});
  if (answer->action != "new") return fail(DecisionRefusal{kDecisionUpdateNotAnImport});

  const std::string_view kuerzel = corvella::trim_unicode(answer->kuerzel);
  // A new form must not take the Kürzel the person acknowledged as already in use.
  if (kuerzel.empty() || (answer->acknowledged_match && same(*answer->acknowledged_match, kuerzel))) {
    return fail(DecisionRefusal{kDecisionNoKuerzel});
  }
  spec.kuerzel = std::string(kuerzel);
  if (!is_blank(answer->title)) spec.title = std::string(corvella::trim_unicode(*answer->title));

  Decided decided;
  for (auto& page : spec.pages) {
    for (std::size_t i = 0; i < page.fields.size(); ++i) {
      auto& format = page.fields[i].format;
      // Blank prefills stay as they are and enter neither count.
      if (is_blank(format)) continue;
      // Page number, 0-based field position and exact text must all agree, so an approval no
      // longer holds once the prefill differs by even a space.
      const bool approved = std::any_of(
          answer->approved_prefills.begin(), answer->approved_prefills.end(), [&](const ApprovedPrefill& entry) {
            return entry.page == page.page_number && entry.index == i && entry.command == *format;
          });
      if (approved) {
        ++decided.prefills_approved;
      } else {
        format.reset();
        ++decided.prefills_not_approved;
      }
    }
  }
  decided.spec = std::move(spec);
  return decided;
}

} // namespace vireon::change
