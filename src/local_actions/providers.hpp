#pragma once

// The recipe providers of the process, installed once at start, and the recipes they offer now.

#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "local_actions/recipe.hpp"

namespace corvella::local_actions {

using ProviderPtr = std::shared_ptr<const RecipeProvider>;

// Set at most once and never changed afterwards; read without a lock (a reader sees either no provider
// or the complete list).
class ProviderList {
 public:
  ProviderList() = default;
  ~ProviderList();
  ProviderList(const ProviderList&) = delete;
  ProviderList& operator=(const ProviderList&) = delete;

  // The first call installs the list; a later one drops the list it is given. True when installed.
  bool install(std::vector<ProviderPtr> providers);

  // The installed providers in their order; none before install.
  std::span<const ProviderPtr> all() const;

 private:
  std::atomic<const std::vector<ProviderPtr>*> installed_{nullptr};
};

// One recipe with the integration that offers it.
struct AvailableRecipe {
  std::string integration;
  Recipe recipe;
  bool operator==(const AvailableRecipe&) const = default;
};

// The providers in order, each one asked whether it is available now; their recipes in their order.
// Person-only recipes included.
std::vector<AvailableRecipe> available_recipes(const ProviderList& providers);

// The same without the person-only recipes: what the model may see.
std::vector<AvailableRecipe> model_offered_recipes(const ProviderList& providers);

} // namespace corvella::local_actions
