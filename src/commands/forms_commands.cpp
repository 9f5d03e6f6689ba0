#include "commands/forms_commands.hpp"

#include "forms/cached_spec.hpp"

namespace corvella::commands {

CommandAnswer forms_cache_spec_command(forms::PlanCache& cache, const ArgReader& args) {
  Json spec = TRY(args.required<Json>("spec"));
  const forms::CachedSpec cached = TRY(forms::cache_spec(cache, std::move(spec)));
  return cached.to_json();
}

CommandAnswer forms_note_approved_plan_command(forms::PlanCache& cache, const ArgReader& args) {
  const std::string plan_id = TRY(args.required<std::string>("planId"));
  cache.note_approved(plan_id);
  return OrderedJson(nullptr);
}

} // namespace corvella::commands
