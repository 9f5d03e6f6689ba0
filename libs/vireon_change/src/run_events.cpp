/*
 * Builds the JSON events that report on a batch run, from its start through each form to the final
 * counts. The builders for the single events hand their fields to event, which adds the version
 * and the event name, and line turns a finished event into text ending in a newline. Nothing is
 * kept between calls, so the order of events and the numbering of forms are up to the caller.
 */
#include "vireon_change/run_events.hpp"

#include <map>

namespace vireon::change::run_events {

using corvella::Json;

// These words appear in the output twice, as the status in form_done and as the keys of counts in
// batch_done, so changing one changes both events.
std::string_view to_text(FormStatus status) {
  switch (status) {
    case FormStatus::Planned:
      return "planned";
    case FormStatus::Imported:
      return "imported";
    case FormStatus::Updated:
      return "updated";
    case FormStatus::Refused:
      return "refused";
    case FormStatus::Failed:
      return "failed";
    case FormStatus::NotAttempted:
      return "not_attempted";
  }
  // Reached only for a value outside the enumerators. With no default in the switch, a compiler
  // can warn when a new status has no case.
  return "";
}

std::string_view to_text(ReloadKind kind) {
  switch (kind) {
    case ReloadKind::NotNeeded:
      return "not_needed";
    case ReloadKind::Server:
      return "server";
    case ReloadKind::Schemaversion:
      return "schemaversion";
    case ReloadKind::Failed:
      return "failed";
  }
  return "";
}

// The payload's keys are merged into the top level, not nested. They are copied after "v" and
// "event", so a payload using either name would overwrite it. A payload that isn't an object adds
// nothing.
Json event(std::string_view kind, const Json& payload) {
  Json out = Json::object();
  out["v"] = kVersion;
  out["event"] = kind;
  if (payload.is_object()) {
    for (auto it = payload.begin(); it != payload.end(); ++it) out[it.key()] = it.value();
  }
  return out;
}

std::string line(const Json& event) {
  // Json keeps object keys in ascending byte order at every level.
  return corvella::to_json_text(event) + "\n";
}

Json batch_start(std::string_view mode, bool update, std::uint64_t files, std::string_view host,
                 std::string_view database, std::string_view kundennummer, std::string_view plan_id) {
  return event("batch_start",
               Json{{"mode", mode},
                    {"update", update},
                    {"files", files},
                    {"plan_id", plan_id},
                    {"target", Json{{"host", host}, {"database", database}, {"kundennummer", kundennummer}}}});
}

Json form_start(std::uint64_t i, std::uint64_t n, std::string_view file) {
  return event("form_start", Json{{"i", i}, {"n", n}, {"file", file}});
}

// Gives one event for each field that has a prefill, in page and field order. The index counts the
// fields without one too: if only the second and fourth of four fields have a prefill, the events
// carry index 1 and 3. A prefill that is present but empty is still reported.
std::vector<Json> prefills_of(std::string_view file, const std::vector<PagePrefills>& pages) {
  std::vector<Json> out;
  for (const auto& page : pages) {
    for (std::size_t index = 0; index < page.fields.size(); ++index) {
      const auto& [feldname, prefill] = page.fields[index];
      if (!prefill) continue;
      out.push_back(event("prefill", Json{{"file", file},
                                          {"page", page.page_number},
                                          {"index", static_cast<std::uint64_t>(index)},
                                          {"feldname", feldname},
                                          {"command", *prefill}}));
    }
  }
  return out;
}

// Writes the same set of keys whatever the outcome: a missing kuerzel becomes an empty string, and
// a reason is passed on only for the three statuses tested here, even if the outcome holds one.
Json form_done(std::uint64_t i, std::uint64_t n, const FormOutcome& outcome) {
  const bool shows_reason = outcome.status == FormStatus::Refused || outcome.status == FormStatus::Failed ||
                            outcome.status == FormStatus::NotAttempted;
  return event("form_done", Json{{"i", i},
                                 {"n", n},
                                 {"file", outcome.file},
                                 {"status", to_text(outcome.status)},
                                 {"kuerzel", outcome.kuerzel.value_or("")},
                                 {"title", outcome.title},
                                 {"pages", outcome.pages},
                                 {"fields", outcome.fields},
                                 {"kommandos", outcome.kommandos},
                                 {"undecided", outcome.undecided},
                                 {"kept_edited", outcome.kept_edited},
                                 {"reason", shows_reason ? outcome.reason : std::string()}});
}

// Only statuses that occur get a key: Imported, Imported, Failed gives "failed" 1 and "imported"
// 2, and an empty list gives an empty object.
Json batch_done(const std::vector<FormStatus>& statuses, bool needs_owner, ReloadKind reload) {
  Json counts = Json::object();
  for (FormStatus status : statuses) {
    // Indexing creates a missing key with a null value, which is how the first occurrence of a
    // status is told from later ones.
    Json& count = counts[std::string(to_text(status))];
    count = count.is_null() ? 1u : count.get<std::uint64_t>() + 1;
  }
  return event("batch_done", Json{{"counts", counts}, {"needs_owner", needs_owner}, {"reload", to_text(reload)}});
}

} // namespace vireon::change::run_events
