#pragma once

// The command bodies of the held form plans: a form the front end hands in to be held, and the plan
// the person approved.

#include "commands/command.hpp"
#include "forms/cloud_parse.hpp"
#include "forms/consent.hpp"
#include "forms/pdf_inspection.hpp"
#include "forms/plan_cache.hpp"
#include "forms/plan_run.hpp"

namespace corvella::commands {

// forms_cache_spec: "spec" (any JSON value) stored in `cache`; answers {"pages", "plan_id"}, or Config
// "that parse returned a form with no pages; ..." when it has no pages.
CommandAnswer forms_cache_spec_command(forms::PlanCache& cache, const ArgReader& args);

// forms_inspect_pdfs: "paths" (list of text) inspected as form candidates; Config "no files were given
// to inspect" for an empty list.
CommandAnswer forms_inspect_pdfs_command(const ArgReader& args);

// forms_inspect_refs: "refIds" (list of text) and an optional "sessionId" inspected through `refs` and
// `fetch`; Config "no files were given to inspect" for an empty list.
CommandAnswer forms_inspect_refs_command(chat_files::FileRefTable& refs, const forms::StoredPdfFetch& fetch,
                                         const ArgReader& args);

// forms_grant_consent: "refIds" (list of text) and "sessionId" (text) approved in `grants`; answers the
// GrantOutcome.
CommandAnswer forms_grant_consent_command(forms::GrantTable& grants, const forms::ConsentSources& sources,
                                          const ArgReader& args);

// forms_parse_pdf: "refId", "sessionId", "grantId" (texts) parsed through `sources`.
CommandAnswer forms_parse_pdf_command(const forms::ParseSources& sources, const ArgReader& args);

// forms_note_approved_plan: "planId" (a text) recorded as the approved plan of `cache`; answers null.
CommandAnswer forms_note_approved_plan_command(forms::PlanCache& cache, const ArgReader& args);

// run_vireon_forms_plan: "planId" (a text) run through `sources`, its events to the context's windows
// (dropped without any); answers {"events": n}.
CommandAnswer run_vireon_forms_plan_command(const forms::PlanRunSources& sources, const CommandContext& context,
                                            const ArgReader& args);

} // namespace corvella::commands
