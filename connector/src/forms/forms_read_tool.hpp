#pragma once

// The body of `vireon_forms_read`: one existing form template by its Kürzel (trimmed, letter case
// ignored), read inside a read-only transaction on the shared session: its ident, title, paper size and
// every visible element. Several visible forms with the Kürzel are never chosen between: they come
// back as candidates for the person to pick from.

#include <optional>
#include <string>

#include "db/session.hpp"
#include "forms/forms_plan_tool.hpp"
#include "settings/vireon_config.hpp"
#include "util/json.hpp"
#include "util/record.hpp"
#include "util/result.hpp"

namespace corvella::connector::forms {

struct FormsReadParams {
  std::string kuerzel;

  static constexpr auto json_fields() {
    return record::describe<FormsReadParams>("struct FormsReadParams", Wording::SerdeNamingField,
                                             record::required("kuerzel", &FormsReadParams::kuerzel));
  }
  static Result<FormsReadParams, ArgumentError> read(const Json& arguments) {
    return record::read_arguments<FormsReadParams>(arguments);
  }
};

struct FormsReadOutput {
  bool ok = false;
  std::optional<std::string> error;
  std::optional<std::string> form;       // the form's geometry as compact JSON
  std::optional<std::string> candidates; // only with "update_form_ambiguous"

  // `ok` false with the code, nothing else.
  static FormsReadOutput refused(std::string code);
  // Absent fields are left out.
  static constexpr auto json_fields() {
    using R = FormsReadOutput;
    return record::describe<R>("FormsReadOutput", Wording::Named, record::required("ok", &R::ok),
                               record::optional("error", &R::error), record::optional("form", &R::form),
                               record::optional("candidates", &R::candidates));
  }
  Json to_json() const { return Json(record::write(*this)); }
};

FormsReadOutput read_form(SessionSlot& slot, const VireonConfig& config, const FormsReadParams& params);

} // namespace corvella::connector::forms
