#pragma once

// Reading back a form that already exists in the practice database. The database assembles the JSON
// texts itself; these operations read them into records and refuse with one of three plain codes,
// never passing on the JSON reader's own message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/record.hpp"
#include "util/result.hpp"

namespace vireon::change {

// A float as written: null when it is NaN or infinite.
corvella::OrderedJson write_finite(const double& value);

struct FormSummary {
  std::int64_t formulartyp_ident = 0;
  std::string kuerzel;
  std::string title;

  static constexpr auto json_fields() {
    using R = FormSummary;
    return corvella::record::describe<R>(
        "FormSummary", corvella::Wording::Named, corvella::record::required("formulartyp_ident", &R::formulartyp_ident),
        corvella::record::required("kuerzel", &R::kuerzel), corvella::record::required("title", &R::title));
  }
  static corvella::Result<FormSummary, corvella::JsonError> read(const corvella::Json& value) {
    return corvella::record::read<FormSummary>(value);
  }
  bool operator==(const FormSummary&) const = default;
};

struct CurrentElement {
  std::int64_t ident = 0;
  std::int64_t modus = 0;
  std::int32_t page = 0;
  std::string feldname;
  double xpos = 0;
  double ypos = 0;
  double width = 0;
  double height = 0;

  static constexpr auto json_fields() {
    using R = CurrentElement;
    return corvella::record::describe<R>(
        "CurrentElement", corvella::Wording::Named, corvella::record::required("ident", &R::ident),
        corvella::record::required("modus", &R::modus), corvella::record::required("page", &R::page),
        corvella::record::required("feldname", &R::feldname),
        corvella::record::required("xpos", &R::xpos).write_with(&write_finite),
        corvella::record::required("ypos", &R::ypos).write_with(&write_finite),
        corvella::record::required("width", &R::width).write_with(&write_finite),
        corvella::record::required("height", &R::height).write_with(&write_finite));
  }
  static corvella::Result<CurrentElement, corvella::JsonError> read(const corvella::Json& value) {
    return corvella::record::read<CurrentElement>(value);
  }
  corvella::OrderedJson to_json() const { return corvella::record::write(*this); }
  bool operator==(const CurrentElement&) const = default;
};

struct FormGeometry {
  std::int64_t formulartyp_ident = 0;
  std::string kuerzel;
  std::string title;
  double papersize_width_pt = 0;
  double papersize_height_pt = 0;
  std::vector<CurrentElement> elements;

  static constexpr auto json_fields() {
    using R = FormGeometry;
    return corvella::record::describe<R>(
        "FormGeometry", corvella::Wording::Named,
        corvella::record::required("formulartyp_ident", &R::formulartyp_ident),
        corvella::record::required("kuerzel", &R::kuerzel), corvella::record::required("title", &R::title),
        corvella::record::required("papersize_width_pt", &R::papersize_width_pt).write_with(&write_finite),
        corvella::record::required("papersize_height_pt", &R::papersize_height_pt).write_with(&write_finite),
        corvella::record::required("elements", &R::elements));
  }
  static corvella::Result<FormGeometry, corvella::JsonError> read(const corvella::Json& value) {
    return corvella::record::read<FormGeometry>(value);
  }
  corvella::OrderedJson to_json() const { return corvella::record::write(*this); }
  bool operator==(const FormGeometry&) const = default;
};

inline constexpr std::string_view kUpdateFormNotFound = "update_form_not_found";
inline constexpr std::string_view kUpdateFormAmbiguous = "update_form_ambiguous";
inline constexpr std::string_view kUpdateFormUnreadable = "update_form_unreadable";

// Why a form could not be read.
enum class FormReadRefusal {
  NotFound,   // "update_form_not_found"
  Ambiguous,  // "update_form_ambiguous"
  Unreadable, // "update_form_unreadable"
};
// The refusal code the read tool answers with.
std::string_view to_text(FormReadRefusal refusal);

// The one form of a JSON list of candidates; never chooses among several.
corvella::Result<FormSummary, FormReadRefusal> pick_form(std::string_view json_text);

// One form's geometry; no text means the form was not found.
corvella::Result<FormGeometry, FormReadRefusal> parse_form_geometry(std::optional<std::string_view> json_text);

// Compact JSON, keys in declaration order; a NaN or infinite float is written as null.
std::string form_geometry_to_json(const FormGeometry& geometry);

} // namespace vireon::change
