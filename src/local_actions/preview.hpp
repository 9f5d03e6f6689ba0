#pragma once

// A recipe prepared for showing (ScriptPreview), the recipe list as the person's screen shows it, and
// the conversion of a failed run into the run command's error.

#include <string>
#include <string_view>
#include <vector>

#include "errors/app_error.hpp"
#include "local_actions/providers.hpp"
#include "local_actions/runner.hpp"
#include "util/record.hpp"

namespace corvella::local_actions {

struct ScriptPreview {
  std::string recipe_id;
  // The provider's integration name.
  std::string integration;
  std::string title;
  std::string summary;
  // Exactly the text to show and, after approval, to run.
  std::string script;
  PlaceholderValues resolved;

  // Keys "recipe_id", "integration", "title", "summary", "script", "resolved" (an object, names in
  // ascending byte order).
  static constexpr auto json_fields() {
    using R = ScriptPreview;
    return record::describe<R>("ScriptPreview", Wording::Named, record::required("recipe_id", &R::recipe_id),
                               record::required("integration", &R::integration), record::required("title", &R::title),
                               record::required("summary", &R::summary), record::required("script", &R::script),
                               record::required("resolved", &R::resolved));
  }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const ScriptPreview&) const = default;
};

struct PlaceholderInfo {
  std::string name;
  std::string source;

  static constexpr auto json_fields() {
    using R = PlaceholderInfo;
    return record::describe<R>("PlaceholderInfo", Wording::Named, record::required("name", &R::name),
                               record::required("source", &R::source));
  }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const PlaceholderInfo&) const = default;
};

struct RecipeSummary {
  std::string id;
  std::string title;
  std::string summary;
  std::string integration;
  std::vector<PlaceholderInfo> placeholders;

  // Keys "id", "title", "summary", "integration", "placeholders" ([{"name", "source"}]).
  static constexpr auto json_fields() {
    using R = RecipeSummary;
    return record::describe<R>("RecipeSummary", Wording::Named, record::required("id", &R::id),
                               record::required("title", &R::title), record::required("summary", &R::summary),
                               record::required("integration", &R::integration),
                               record::required("placeholders", &R::placeholders));
  }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const RecipeSummary&) const = default;
};

// Finds the recipe among the available ones (person-only included), asks its provider for the values
// and prepares it. Validation "No local action '{}' is available"; Internal "no provider named '{}'";
// Config with the provider's failure text; then the preparation's failures (Config for a missing value
// or leftover token, Validation for an unusable value, Internal when the guard refuses).
AppResult<ScriptPreview> prepare_preview(const ProviderList& providers, std::string_view recipe_id);

// The available recipes as the person's list shows them, person-only ones included.
std::vector<RecipeSummary> recipe_summaries(const ProviderList& providers);

// Validation "The script was refused before running: {}" or Internal "The script could not be started: {}".
AppError to_run_error(const RunError& error);

} // namespace corvella::local_actions
