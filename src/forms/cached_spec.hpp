#pragma once

// A parsed form the front end hands in to be held: it must carry a non-empty "pages" array and is
// then stored unchanged (every key it came with), answered by its plan id and page count.

#include <cstdint>
#include <string>

#include "errors/app_error.hpp"
#include "forms/plan_cache.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace corvella::forms {

inline constexpr std::string_view kNoPagesToPlan =
    "that parse returned a form with no pages; nothing can be planned from it";

// Keys in ascending order, as the answer of a command built on the fly is written.
struct CachedSpec {
  std::uint64_t pages = 0;
  std::string plan_id;

  static constexpr auto json_fields() {
    using R = CachedSpec;
    return record::describe<R>("CachedSpec", Wording::Named, record::required("pages", &R::pages),
                               record::required("plan_id", &R::plan_id));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

// Config kNoPagesToPlan when `spec` is no object, has no "pages", or its "pages" is no array or an
// empty one; nothing is stored then.
AppResult<CachedSpec> cache_spec(PlanCache& cache, Json spec);

} // namespace corvella::forms
