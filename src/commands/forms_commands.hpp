#pragma once

// The command bodies of the held form plans: a form the front end hands in to be held, and the plan
// the person approved.

#include "commands/command.hpp"
#include "forms/plan_cache.hpp"

namespace corvella::commands {

// forms_cache_spec: "spec" (any JSON value) stored in `cache`; answers {"pages", "plan_id"}, or Config
// "that parse returned a form with no pages; ..." when it has no pages.
CommandAnswer forms_cache_spec_command(forms::PlanCache& cache, const ArgReader& args);

// forms_note_approved_plan: "planId" (a text) recorded as the approved plan of `cache`; answers null.
CommandAnswer forms_note_approved_plan_command(forms::PlanCache& cache, const ArgReader& args);

} // namespace corvella::commands
