#include "vireon_change/form_geometry.hpp"

#include <cmath>

namespace vireon::change {

using corvella::fail;
using corvella::Json;
using corvella::JsonError;
using corvella::OrderedJson;
using corvella::RecordReader;
using corvella::Result;

Result<FormSummary, JsonError> FormSummary::read(const Json& value) {
  auto r = TRY(RecordReader::object(value, "FormSummary"));
  FormSummary s;
  s.formulartyp_ident = TRY(r.required<std::int64_t>("formulartyp_ident"));
  s.kuerzel = TRY(r.required<std::string>("kuerzel"));
  s.title = TRY(r.required<std::string>("title"));
  return s;
}

Result<CurrentElement, JsonError> CurrentElement::read(const Json& value) {
  auto r = TRY(RecordReader::object(value, "CurrentElement"));
  CurrentElement e;
  e.ident = TRY(r.required<std::int64_t>("ident"));
  e.modus = TRY(r.required<std::int64_t>("modus"));
  e.page = TRY(r.required<std::int32_t>("page"));
  e.feldname = TRY(r.required<std::string>("feldname"));
  e.xpos = TRY(r.required<double>("xpos"));
  e.ypos = TRY(r.required<double>("ypos"));
  e.width = TRY(r.required<double>("width"));
  e.height = TRY(r.required<double>("height"));
  return e;
}

Result<FormGeometry, JsonError> FormGeometry::read(const Json& value) {
  auto r = TRY(RecordReader::object(value, "FormGeometry"));
  FormGeometry g;
  g.formulartyp_ident = TRY(r.required<std::int64_t>("formulartyp_ident"));
  g.kuerzel = TRY(r.required<std::string>("kuerzel"));
  g.title = TRY(r.required<std::string>("title"));
  g.papersize_width_pt = TRY(r.required<double>("papersize_width_pt"));
  g.papersize_height_pt = TRY(r.required<double>("papersize_height_pt"));
  g.elements = TRY(r.required<std::vector<CurrentElement>>("elements"));
  return g;
}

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

Result<FormSummary, FormReadRefusal> pick_form(std::string_view json_text) {
  auto forms = corvella::read_json_text<std::vector<FormSummary>>(json_text);
  if (!forms) return fail(FormReadRefusal::Unreadable);
  if (forms->empty()) return fail(FormReadRefusal::NotFound);
  if (forms->size() > 1) return fail(FormReadRefusal::Ambiguous);
  return std::move(forms->front());
}

Result<FormGeometry, FormReadRefusal> parse_form_geometry(std::optional<std::string_view> json_text) {
  if (!json_text) return fail(FormReadRefusal::NotFound);
  auto geometry = corvella::read_json_text<FormGeometry>(*json_text);
  if (!geometry) return fail(FormReadRefusal::Unreadable);
  return std::move(geometry).value();
}

namespace {
OrderedJson float_value(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}
} // namespace

std::string form_geometry_to_json(const FormGeometry& geometry) {
  OrderedJson elements = OrderedJson::array();
  for (const auto& e : geometry.elements) {
    OrderedJson element = OrderedJson::object();
    element["ident"] = e.ident;
    element["modus"] = e.modus;
    element["page"] = e.page;
    element["feldname"] = e.feldname;
    element["xpos"] = float_value(e.xpos);
    element["ypos"] = float_value(e.ypos);
    element["width"] = float_value(e.width);
    element["height"] = float_value(e.height);
    elements.push_back(std::move(element));
  }
  OrderedJson out = OrderedJson::object();
  out["formulartyp_ident"] = geometry.formulartyp_ident;
  out["kuerzel"] = geometry.kuerzel;
  out["title"] = geometry.title;
  out["papersize_width_pt"] = float_value(geometry.papersize_width_pt);
  out["papersize_height_pt"] = float_value(geometry.papersize_height_pt);
  out["elements"] = std::move(elements);
  return corvella::to_json_text(out);
}

} // namespace vireon::change
