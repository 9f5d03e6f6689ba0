/*
 * Publishes the provider list through one atomic pointer and builds the recipe lists from it.
 * Until install succeeds, all() is an empty span, so both listings come back empty.
 */
#include "local_actions/providers.hpp"

#include <algorithm>

namespace corvella::local_actions {

// Spans handed out by all() point into this list and end with it. Deleting null, when nothing was
// installed, does nothing.
ProviderList::~ProviderList() {
  delete installed_.load();
}

bool ProviderList::install(std::vector<ProviderPtr> providers) {
  auto list = std::make_unique<const std::vector<ProviderPtr>>(std::move(providers));
  const std::vector<ProviderPtr>* expected = nullptr;
  // Only a null pointer is replaced. On failure the unique_ptr still owns the new list and frees
  // it.
  if (!installed_.compare_exchange_strong(expected, list.get())) return false;
  // The atomic pointer owns the list from here; without the release it would be freed on return.
  list.release();
  return true;
}

std::span<const ProviderPtr> ProviderList::all() const {
  const std::vector<ProviderPtr>* list = installed_.load();
  if (list == nullptr) return {};
  return *list;
}

std::vector<AvailableRecipe> available_recipes(const ProviderList& providers) {
  std::vector<AvailableRecipe> out;
  for (const ProviderPtr& provider : providers.all()) {
    if (!provider->is_available()) continue;
    const std::string integration = provider->integration();
    // Each recipe is copied, so the result doesn't depend on the provider's own storage.
    for (const Recipe& recipe : provider->recipes()) out.push_back({integration, recipe});
  }
  return out;
}

std::vector<AvailableRecipe> model_offered_recipes(const ProviderList& providers) {
  std::vector<AvailableRecipe> out = available_recipes(providers);
  std::erase_if(out, [](const AvailableRecipe& available) { return available.recipe.person_only; });
  return out;
}

} // namespace corvella::local_actions
