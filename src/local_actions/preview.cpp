/*
 * Turns a recipe id into a filled-in script ready to show, and translates the failures of
 * preparing and running into application errors. prepare_preview goes from the available recipe to
 * its provider, then to the provider's values, and hands both to prepare; the first step that
 * fails decides the error. recipe_summaries lists the same available recipes without asking for
 * values, so a recipe can be listed even if its values cannot be obtained.
 */
#include "local_actions/preview.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "util/overloaded.hpp"

namespace corvella::local_actions {

AppResult<ScriptPreview> prepare_preview(const ProviderList& providers, std::string_view recipe_id) {
  const auto available = available_recipes(providers);
  const auto found = std::find_if(available.begin(), available.end(),
                                  [&](const AvailableRecipe& entry) { return entry.recipe.id == recipe_id; });
  if (found == available.end())
    return fail(AppError::validation(fmt::format("No local action '{}' is available", recipe_id)));

  // An available recipe carries its integration's name, not its provider, so the provider is
  // looked up again by that name. Finding none is Internal because the recipe came from this same
  // provider list. The local copy has to outlive the iterator used below.
  const auto all = providers.all();
  const auto provider = std::find_if(all.begin(), all.end(),
                                     [&](const ProviderPtr& p) { return p->integration() == found->integration; });
  if (provider == all.end()) return fail(AppError::internal(fmt::format("no provider named '{}'", found->integration)));

  auto values = (*provider)->values_for(recipe_id);
  // Whatever kind of error the provider returned, it is reported as a configuration error; just
  // its message is kept.
  if (!values) return fail(AppError::config(values.error().message()));

  auto prepared = prepare(found->recipe, *values);
  if (!prepared) {
    // The kind tells who can act: a missing value is Config, an unusable one Validation, and a
    // guard refusal Internal, since the recipe's text is at fault. Several guard reasons are
    // joined into one message, so "a" and "b" read "a; b".
    return fail(
        std::visit(Overloaded{
                       [](const PrepareError::MissingValue& missing) {
                         return AppError::config(fmt::format("'{}' needs a value for '{}' and none was available.",
                                                             missing.recipe_id, missing.placeholder));
                       },
                       [](const PrepareError::BadValue& bad) {
                         return AppError::validation(
                             fmt::format("The value for '{}' cannot be used because {}.", bad.placeholder, bad.reason));
                       },
                       [](const PrepareError::Refused& refused) {
                         return AppError::internal(
                             fmt::format("The recipe '{}' was refused by the script guard, which is a "
                                         "bug in the integration that ships it: {}",
                                         refused.recipe_id, fmt::join(refused.reasons, "; ")));
                       },
                   },
                   prepared.error().kind));
  }
  PreparedScript script = std::move(prepared).value();
  // The fields are filled by position, so the order must follow ScriptPreview; swapping two
  // strings would still compile. The integration is copied because it belongs to the const list of
  // available recipes, while the rest is moved out of the finished script.
  return ScriptPreview{std::move(script.recipe_id), found->integration,       std::move(script.title),
                       std::move(script.summary),   std::move(script.script), std::move(script.resolved)};
}

std::vector<RecipeSummary> recipe_summaries(const ProviderList& providers) {
  std::vector<RecipeSummary> out;
  for (const AvailableRecipe& entry : available_recipes(providers)) {
    RecipeSummary summary{entry.recipe.id, entry.recipe.title, entry.recipe.summary, entry.integration, {}};
    for (const Placeholder& placeholder : entry.recipe.placeholders) {
      summary.placeholders.push_back({placeholder.name, placeholder.source});
    }
    out.push_back(std::move(summary));
  }
  return out;
}

// A guard refusal is Validation here but Internal in prepare_preview. The visit has a branch for
// each kind and no catch-all, so a new kind of RunError stops the build until it is given an
// error.
AppError to_run_error(const RunError& error) {
  return std::visit(Overloaded{
                        [](const RunError::Refused& refused) {
                          return AppError::validation(fmt::format("The script was refused before running: {}",
                                                                  fmt::join(refused.reasons, "; ")));
                        },
                        [](const RunError::CouldNotStart& start) {
                          return AppError::internal(fmt::format("The script could not be started: {}", start.message));
                        },
                    },
                    error.kind);
}

} // namespace corvella::local_actions
