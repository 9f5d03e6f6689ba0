/*
 * Hands the value and its permitted texts to serde::unit_variant and returns the answer unchanged.
 */
#include "dictation/core/wire.hpp"

namespace corvella::dictation {

Result<std::size_t, JsonError> read_variant(const Json& value, std::span<const std::string_view> texts) {
  return serde::unit_variant(value, texts);
}

} // namespace corvella::dictation
