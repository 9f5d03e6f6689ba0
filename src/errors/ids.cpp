/*
 * Wraps canonical_uuid for commands, so that a refusal names the kind of id and does not echo the
 * rejected text.
 */
#include "errors/ids.hpp"

#include <fmt/format.h>

#include "util/random.hpp"

namespace corvella {

AppResult<std::string> parse_id(std::string_view kind, std::string_view text) {
  auto canonical = canonical_uuid(text);
  if (!canonical) return fail(AppError::validation(fmt::format("{} id is not a UUID", kind)));
  return std::move(*canonical);
}

} // namespace corvella
