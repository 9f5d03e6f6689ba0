/*
 * Reads JSON descriptions of existing forms and writes a form's geometry back as JSON. Failed
 * reads are reduced to three refusals, which to_text turns into message constants.
 */
#include "vireon_change/form_geometry.hpp"

#include <cmath>

namespace vireon::change {

using corvella::fail;
using corvella::Json;
using corvella::JsonError;
using corvella::OrderedJson;
using corvella::RecordReader;
using corvella::Result;

std::string_view to_text(FormReadRefusal refusal) {
  switch (refusal) {
    case FormReadRefusal::NotFound:
      return kUpdateFormNotFound;
    case FormReadRefusal::Ambiguous:
      return kUpdateFormAmbiguous;
    case FormReadRefusal::Unreadable:
      break;
  }
  return kUpdateFormUnreadable;
}

// Expects a JSON array and succeeds only with exactly one entry: [] is NotFound, two entries are
// Ambiguous, and text that cannot be read is Unreadable.
Result<FormSummary, FormReadRefusal> pick_form(std::string_view json_text) {
  auto forms = corvella::read_json_text<std::vector<FormSummary>>(json_text);
  if (!forms) return fail(FormReadRefusal::Unreadable);
  if (forms->empty()) return fail(FormReadRefusal::NotFound);
  if (forms->size() > 1) return fail(FormReadRefusal::Ambiguous);
  return std::move(forms->front());
}

Result<FormGeometry, FormReadRefusal> parse_form_geometry(std::optional<std::string_view> json_text) {
  // Having no text at all counts as a form that does not exist, apart from text that fails to
  // parse.
  if (!json_text) return fail(FormReadRefusal::NotFound);
  auto geometry = corvella::read_json_text<FormGeometry>(*json_text);
  if (!geometry) return fail(FormReadRefusal::Unreadable);
  return std::move(geometry).value();
}

// JSON has no notation for NaN or infinity, so these become null.
OrderedJson write_finite(const double& value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

std::string form_geometry_to_json(const FormGeometry& geometry) {
  return corvella::to_json_text(geometry.to_json());
}

} // namespace vireon::change
