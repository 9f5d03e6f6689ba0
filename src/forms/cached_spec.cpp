/*
 * Gates the plan cache: a form without usable pages is turned away, another is moved in and
 * answered by its id.
 */
#include "forms/cached_spec.hpp"

#include <spdlog/spdlog.h>

namespace corvella::forms {

AppResult<CachedSpec> cache_spec(PlanCache& cache, Json spec) {
  const Json* pages = spec.is_object() && spec.contains("pages") ? &spec["pages"] : nullptr;
  if (pages == nullptr || !pages->is_array() || pages->empty()) {
    return fail(AppError::config(std::string(kNoPagesToPlan)));
  }
  // Counted before the move below, because `pages` points into `spec`.
  const std::uint64_t count = pages->size();
  std::string id = cache.store(std::move(spec));
  spdlog::info("[FORMS] cached a {}-page spec as {}", count, id);
  return CachedSpec{count, std::move(id)};
}

} // namespace corvella::forms
