/*
 * Stands in for a real integration: its name and recipes are fixed at construction, while
 * availability and placeholder values may change during a test, even from another thread.
 * Availability is an atomic and the values sit behind a mutex. The free function at the end builds
 * a recipe whose title and summary follow from its id, so `a` gets `Title of a`.
 */
#pragma once

// A recipe provider for tests: its recipes, availability and values are set by the test.

#include <atomic>
#include <mutex>

#include "local_actions/recipe.hpp"

namespace corvella::local_actions::test {

class FakeProvider : public RecipeProvider {
 public:
  FakeProvider(std::string integration, std::vector<Recipe> recipes)
      : integration_(std::move(integration)), recipes_(std::move(recipes)) {}

  std::string integration() const override { return integration_; }
  bool is_available() const override { return available_; }
  const std::vector<Recipe>& recipes() const override { return recipes_; }
  // Ignores its argument: the answer is an empty set of values until `set_values` replaces it.
  AppResult<PlaceholderValues> values_for(std::string_view) const override {
    std::lock_guard lock(mutex_);
    return values_;
  }

  void set_available(bool available) { available_ = available; }
  void set_values(AppResult<PlaceholderValues> values) {
    std::lock_guard lock(mutex_);
    values_ = std::move(values);
  }

 private:
  std::string integration_;
  std::vector<Recipe> recipes_;
  std::atomic<bool> available_{true};
  mutable std::mutex mutex_;
  AppResult<PlaceholderValues> values_ = PlaceholderValues{};
};

inline Recipe recipe(std::string id, std::string script, std::vector<Placeholder> placeholders = {},
                     bool person_only = false) {
  return Recipe{id, "Title of " + id, "Summary of " + id, std::move(script), std::move(placeholders), person_only};
}

} // namespace corvella::local_actions::test
