#pragma once

// The digest of the most-used discoveries that the conversation engine carries in its system prompt
// ("Tier 1", always loaded); the model reaches every other discovery through the discovery search
// ("Tier 2"). Read once when the engine is built, so a discovery recorded later reaches the prompt at
// the next start.
//
//   std::string digest = load_discoveries_markdown(DiscoveryStore(signed_in_access()));
//   auto engine = engine::Orchestrator::with_discoveries(registry, std::move(digest));

#include <cstdint>
#include <string>
#include <vector>

#include "discoveries/discovery.hpp"
#include "discoveries/discovery_store.hpp"

namespace corvella::discoveries {

// How many discoveries the digest holds at most; the header names the same number.
inline constexpr std::int32_t kDigestSize = 20;

// The Markdown digest of `discoveries`, taken in the order given: a header and the Tier note, then the
// sections "Field Constraints" (a table), "SQL Patterns", "Operations Without Dedicated Tools" and
// "Corrections", in that order, each left out when it has no entry. The texts go in unchanged (nothing
// escaped or trimmed). No discoveries: the empty text, without a header.
std::string format_discoveries_as_markdown(const std::vector<Discovery>& discoveries);

// The digest of the kDigestSize most-used discoveries. A failed read is logged as a warning and gives
// the empty digest: the engine is built all the same.
std::string load_discoveries_markdown(const DiscoveryStore& store);

} // namespace corvella::discoveries
