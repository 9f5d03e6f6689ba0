#pragma once

// The body of `vireon_forms_plan`: an already parsed form in, its run report and the number of rows an
// import would write out. It plans only: it touches neither the database nor any file, takes no lock,
// and so answers while the database is unreachable.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/record.hpp"
#include "util/result.hpp"
#include "vireon_change/forms_plan.hpp"
#include "vireon_change/spec.hpp"

namespace corvella::connector::forms {

// One field as the parse measured it: an object, or an array of its values in declared order.
Result<vireon::change::SpecField, JsonError> read_form_field(const Json& value);
// A list of them; a fault names the field's position ("[2]: ...").
Result<std::vector<vireon::change::SpecField>, JsonError> read_form_fields(const Json& value);

// One page. Also readable as an array of its values in this order.
struct FormPageParam {
  std::int32_t page_number = 0;
  std::string background_image;
  std::vector<vireon::change::SpecField> fields;
  // Absent means no groups.
  std::vector<std::vector<std::uint64_t>> exclusive_groups;

  static constexpr auto json_fields() {
    using R = FormPageParam;
    return record::describe<R>("FormPageParam", Wording::Named, record::required("page_number", &R::page_number),
                               record::required("background_image", &R::background_image),
                               record::required("fields", &R::fields).read_with(&read_form_fields),
                               record::defaulted("exclusive_groups", &R::exclusive_groups))
        .or_array(Arity::AtMost);
  }
  static Result<FormPageParam, JsonError> read(const Json& value) { return record::read<FormPageParam>(value); }
};

struct FormsPlanParams {
  // Only echoed in the report.
  std::string plan_id;
  std::string kuerzel;
  std::string title;
  std::int32_t title_page = 0;
  std::vector<FormPageParam> pages;

  static constexpr auto json_fields() {
    using R = FormsPlanParams;
    return record::describe<R>("FormsPlanParams", Wording::Keyed, record::required("plan_id", &R::plan_id),
                               record::required("kuerzel", &R::kuerzel), record::required("title", &R::title),
                               record::required("title_page", &R::title_page), record::required("pages", &R::pages));
  }
  static Result<FormsPlanParams, ArgumentError> read(const Json& arguments);
};

struct FormsPlanOutput {
  bool ok = false;
  std::optional<std::string> error;
  // Newline-delimited run events.
  std::string events;
  // Statements of the plan; 0 when it was refused.
  std::uint64_t rows = 0;

  // Keys in ascending order; "error" null when none.
  static constexpr auto json_fields() {
    using R = FormsPlanOutput;
    return record::describe<R>("FormsPlanOutput", Wording::Named, record::required("ok", &R::ok),
                               record::nullable("error", &R::error), record::required("events", &R::events),
                               record::required("rows", &R::rows));
  }
  Json to_json() const { return Json(record::write(*this)); }
};

// The practice database the report names: the connector's configured host and database.
struct PlanTarget {
  std::string host;
  std::string database;
};

vireon::change::Spec spec_from_plan_params(const FormsPlanParams& params);
// The same from the form's parts, as the import tool's arguments carry them.
vireon::change::Spec spec_from_pages(std::string kuerzel, std::string title, std::int32_t title_page,
                                     const std::vector<FormPageParam>& pages);

// One call of the tool with the caller's clock (`now_ms`, milliseconds since the Unix epoch).
FormsPlanOutput plan_form(const FormsPlanParams& params, const PlanTarget& target, std::uint64_t now_ms);

// The system clock in whole milliseconds since the Unix epoch; 0 when it reads earlier.
std::uint64_t clock_now_ms();

} // namespace corvella::connector::forms
