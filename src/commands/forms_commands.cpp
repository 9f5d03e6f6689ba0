/*
 * Turns the arguments of the form commands into calls on the forms module, and its results into
 * JSON. Each function reads its arguments before it calls the module, so a missing one ends the
 * command before a grant, a cached plan or a run is touched. Grants, caches and sources belong to
 * the caller and come in with each call; nothing is kept here between commands.
 */
#include "commands/forms_commands.hpp"

#include "forms/cached_spec.hpp"

namespace corvella::commands {

namespace {

// Shared by both inspect commands, so dropped paths and file references answer with the same
// array, one element per record in the order of the records.
OrderedJson records_json(const std::vector<forms::PdfInspection>& records) {
  OrderedJson out = OrderedJson::array();
  for (const auto& record : records) out.push_back(record.to_json());
  return out;
}

} // namespace

CommandAnswer forms_grant_consent_command(forms::GrantTable& grants, const forms::ConsentSources& sources,
                                          const ArgReader& args) {
  const auto ref_ids = TRY(args.required<std::vector<std::string>>("refIds"));
  const auto session_id = TRY(args.required<std::string>("sessionId"));
  const forms::GrantOutcome outcome = TRY(forms::grant_consent(grants, ref_ids, session_id, sources));
  return outcome.to_json();
}

CommandAnswer forms_parse_pdf_command(const forms::ParseSources& sources, const ArgReader& args) {
  forms::ParseRequest request;
  request.ref_id = TRY(args.required<std::string>("refId"));
  request.session_id = TRY(args.required<std::string>("sessionId"));
  request.grant_id = TRY(args.required<std::string>("grantId"));
  return TRY(forms::parse_pdf(request, sources));
}

CommandAnswer forms_inspect_pdfs_command(const ArgReader& args) {
  const auto paths = TRY(args.required<std::vector<std::string>>("paths"));
  if (paths.empty()) return fail(AppError::config("no files were given to inspect"));
  return records_json(forms::inspect_dropped(paths));
}

CommandAnswer forms_inspect_refs_command(chat_files::FileRefTable& refs, const forms::StoredPdfFetch& fetch,
                                         const ArgReader& args) {
  const auto ref_ids = TRY(args.required<std::vector<std::string>>("refIds"));
  const auto session_id = TRY(args.optional<std::string>("sessionId"));
  // Tested after both arguments are read, so a sessionId that cannot be read is reported ahead of
  // the empty list.
  if (ref_ids.empty()) return fail(AppError::config("no files were given to inspect"));
  return records_json(forms::inspect_refs(ref_ids, session_id, refs, fetch));
}

CommandAnswer forms_cache_spec_command(forms::PlanCache& cache, const ArgReader& args) {
  // Taken as raw JSON, with no check of its shape here; cache_spec decides whether it can be held.
  // It is not const, so that it can be moved into that call.
  Json spec = TRY(args.required<Json>("spec"));
  const forms::CachedSpec cached = TRY(forms::cache_spec(cache, std::move(spec)));
  return cached.to_json();
}

CommandAnswer forms_note_approved_plan_command(forms::PlanCache& cache, const ArgReader& args) {
  const std::string plan_id = TRY(args.required<std::string>("planId"));
  cache.note_approved(plan_id);
  return OrderedJson(nullptr);
}

CommandAnswer run_vireon_forms_plan_command(const forms::PlanRunSources& sources, const CommandContext& context,
                                            const ArgReader& args) {
  const std::string plan_id = TRY(args.required<std::string>("planId"));
  // Takes the events when the context has no sink. It is a local of the whole function, so the
  // reference below stays valid until run_forms_plan returns.
  DroppingEventSink no_windows;
  EventSink& events = context.events != nullptr ? *context.events : no_windows;
  const std::size_t sent = TRY(forms::run_forms_plan(plan_id, sources, events));
  OrderedJson out = OrderedJson::object();
  out["events"] = sent;
  return out;
}

} // namespace corvella::commands
