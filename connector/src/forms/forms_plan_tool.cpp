/*
 * Converts a form's JSON arguments into a change::Spec and reports, as run events, what importing
 * it would do. FormsPlanParams::read produces the parameters, spec_from_pages builds the spec, and
 * plan_form validates and plans it while appending events to one string in the order a reader
 * should see them. The spec builder and the clock helper also serve the import tool, so a change
 * to either affects real writes as well as plans.
 */
#include "forms/forms_plan_tool.hpp"

#include <chrono>

#include "vireon_change/render.hpp"
#include "vireon_change/run_events.hpp"

namespace corvella::connector::forms {

namespace events = vireon::change::run_events;
namespace change = vireon::change;

Result<change::SpecField, JsonError> read_form_field(const Json& value) {
  return record::read_fields<change::SpecField>(
      TRY(RecordReader::object_or_array(value, "FormFieldParam", record::keys<change::SpecField>())));
}

Result<std::vector<change::SpecField>, JsonError> read_form_fields(const Json& value) {
  return read_json_list(value, &read_form_field);
}

Result<FormsPlanParams, ArgumentError> FormsPlanParams::read(const Json& arguments) {
  // The arguments are the record itself: faults name its fields without the record's name.
  if (!arguments.is_object()) {
    return fail(ArgumentError(std::string("expected an object, found ") + json_type_name(arguments)));
  }
  return record::read_arguments<FormsPlanParams>(arguments);
}

// Plan and import both build their spec here, which keeps a planned form and the imported one
// alike. Nothing is checked at this point; change::validate does that later.
change::Spec spec_from_pages(std::string kuerzel, std::string title, std::int32_t title_page,
                             const std::vector<FormPageParam>& pages) {
  change::Spec spec;
  spec.kuerzel = std::move(kuerzel);
  spec.title = std::move(title);
  spec.title_page = title_page;
  for (const auto& page : pages) {
    change::SpecPage planned;
    planned.page_number = page.page_number;
    planned.background_image = page.background_image;
    planned.fields = page.fields;
    // Each inner list becomes one group: {{0, 1}, {2, 3}} yields two SpecGroups, and an empty
    // outer list yields none.
    for (const auto& members : page.exclusive_groups) planned.exclusive_groups.push_back(change::SpecGroup{members});
    spec.pages.push_back(std::move(planned));
  }
  return spec;
}

change::Spec spec_from_plan_params(const FormsPlanParams& params) {
  return spec_from_pages(params.kuerzel, params.title, params.title_page, params.pages);
}

FormsPlanOutput plan_form(const FormsPlanParams& params, const PlanTarget& target, std::uint64_t now_ms) {
  const change::Spec spec = spec_from_plan_params(params);

  // Summed over the pages, so pages with 3 and 4 fields report 7. The same loop collects each
  // field's name and format per page for the prefill events.
  std::uint64_t field_count = 0;
  std::vector<events::PagePrefills> prefills;
  for (const auto& page : spec.pages) {
    field_count += page.fields.size();
    events::PagePrefills listed{page.page_number, {}};
    for (const auto& field : page.fields) listed.fields.emplace_back(field.feldname, field.format);
    prefills.push_back(std::move(listed));
  }

  FormsPlanOutput out;
  // A plan holds one form, however many pages it has: the batch counts forms.
  constexpr std::size_t kFormsInAPlan = 1;
  out.events += events::line(
      events::batch_start("plan_only", false, kFormsInAPlan, target.host, target.database, "", params.plan_id));
  out.events += events::line(events::form_start(1, 1, spec.kuerzel));
  // Written before the form is validated, so the prefill events appear in the report of a refused
  // form too. Their number later becomes the outcome's kommandos count.
  const std::vector<Json> prefill_events = events::prefills_of(spec.kuerzel, prefills);
  for (const auto& e : prefill_events) out.events += events::line(e);

  // The import refuses an invalid form (NaN or off-page geometry, an unknown modus, ...) before it plans;
  // the plan refuses it the same way and with the same text, so "planned" always means importable.
  std::optional<std::string> refusal;
  std::uint64_t planned_rows = 0;
  // Planning is tried only on a valid spec. Either failure fills `refusal`, and the row count then
  // stays 0.
  if (auto valid = change::validate(spec); !valid) {
    refusal = change::to_text(change::RenderError{change::render_error::InvalidSpec{std::move(valid).error()}});
  } else if (auto plan = change::plan_new_form(spec, now_ms); !plan) {
    refusal = std::move(plan).error().message;
  } else {
    planned_rows = plan->size();
  }
  // The Kürzel stands in the file field for both outcomes, as a plan has no file of its own.
  events::FormOutcome outcome;
  outcome.file = spec.kuerzel;
  if (!refusal) {
    outcome.status = events::FormStatus::Planned;
    outcome.kuerzel = spec.kuerzel;
    outcome.title = spec.title;
    outcome.pages = static_cast<std::uint32_t>(spec.pages.size());
    outcome.fields = static_cast<std::uint32_t>(field_count);
    outcome.kommandos = static_cast<std::uint32_t>(prefill_events.size());
    out.events += events::line(events::form_done(1, 1, outcome));
    // The status list has one entry because the batch holds one form.
    out.events += events::line(events::batch_done({events::FormStatus::Planned}, false, events::ReloadKind::NotNeeded));
    out.ok = true;
    out.rows = planned_rows;
  } else {
    // Title, Kürzel and the counts keep their defaults here; a refused form reports only its
    // status and reason.
    outcome.status = events::FormStatus::Refused;
    // Copied, not moved, because the same text is moved into out.error further down.
    outcome.reason = *refusal;
    out.events += events::line(events::form_done(1, 1, outcome));
    out.events += events::line(events::batch_done({events::FormStatus::Refused}, true, events::ReloadKind::NotNeeded));
    out.ok = false;
    out.error = std::move(refusal);
    out.rows = 0;
  }
  return out;
}

std::uint64_t clock_now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A negative count cast straight to unsigned would wrap: -1 would become 18446744073709551615.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

} // namespace corvella::connector::forms
