#pragma once

// The person's decisions from the form-import approval card, and what they do to a parsed form before
// the application writes it itself: the answer that belongs to the form is chosen, only the creation
// of a new form is accepted, the person's Kürzel and edited title go into the form, and a prefill
// command stays only when the person approved exactly that command for exactly that field. Pure: no
// I/O, no shared state, no logging.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/record.hpp"
#include "util/result.hpp"
#include "util/serde_record.hpp"
#include "vireon_change/forms_plan.hpp"
#include "vireon_change/spec.hpp"

namespace vireon::change {

// One decision of the person about one form file.
struct Answer {
  // The form file the card named; read, not used by the decision.
  std::string file;
  // "new" creates a new form template; anything else is not an import of a new form.
  std::string action;
  std::string kuerzel;
  // Present only when the person edited the title.
  std::optional<std::string> title;
  // Present only when the person chose a new form although a visible one already uses the proposed
  // Kürzel: that Kürzel as the planning step reported it.
  std::optional<std::string> acknowledged_match;
  // Missing means none approved, so a caller that never showed the card gets no prefill written.
  std::vector<ApprovedPrefill> approved_prefills;

  static constexpr auto json_fields() {
    using R = Answer;
    return corvella::record::describe<R>(
        "struct Answer", corvella::Wording::Serde, corvella::record::required("file", &R::file),
        corvella::record::required("action", &R::action), corvella::record::required("kuerzel", &R::kuerzel),
        corvella::record::optional("title", &R::title),
        corvella::record::optional("acknowledged_match", &R::acknowledged_match),
        corvella::record::omittable("approved_prefills", &R::approved_prefills));
  }
  static corvella::Result<Answer, corvella::JsonError> read(const corvella::Json& value) {
    return corvella::record::read_serde<Answer>(value);
  }
  corvella::OrderedJson to_json() const { return corvella::record::write(*this); }
  bool operator==(const Answer&) const = default;
};

// The answers of an approved call: a JSON array, each element one Answer; the first failure fails all.
corvella::Result<std::vector<Answer>, corvella::JsonError> read_answers(const corvella::Json& value);

// The refusal codes, static texts.
inline constexpr std::string_view kDecisionNoAnswer = "decision_no_answer";
inline constexpr std::string_view kDecisionUpdateNotAnImport = "decision_update_not_an_import";
inline constexpr std::string_view kDecisionNoKuerzel = "decision_no_kuerzel";

struct DecisionRefusal {
  std::string_view code;
  bool operator==(const DecisionRefusal&) const = default;
};

struct Decided {
  Spec spec;
  // Fields whose prefill command was approved and stays.
  std::uint64_t prefills_approved = 0;
  // Fields whose prefill command was not approved and was taken out.
  std::uint64_t prefills_not_approved = 0;
};

// Two Kürzel texts are the same when they are equal after trimming Unicode white space at both ends
// and Unicode lower-casing.
bool same(std::string_view a, std::string_view b);

// Applies the answer that belongs to `spec` (the first whose Kürzel, or acknowledged match, is the
// same as the form's; the only one when a single answer matches none), or refuses: no answer, an
// action other than exactly "new", a blank Kürzel or one equal to the acknowledged match.
corvella::Result<Decided, DecisionRefusal> decide(Spec spec, const std::vector<Answer>& answers);

} // namespace vireon::change
