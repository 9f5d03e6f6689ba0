#pragma once

// The search of the shared pattern knowledge: the backend procedure "search_vireon_patterns", called
// with the backend's public key only (no sign-in needed, no person's token sent).
//
//   auto answer = TRY(search_patterns(Json{{"query", "lock table"}}, PatternService::from_environment()));
//
// One POST per call with a 30-second limit, not retried. A failing status is an answer for the model
// (success false); a transport failure or an unreadable body is an AppError.

#include <chrono>
#include <string>

#include "engine/tool.hpp"
#include "util/json.hpp"

namespace corvella::discoveries {

// Where the procedure is reached.
struct PatternService {
  std::string base_url; // the backend's base address, without trailing "/"
  std::string anon_key; // the backend's public key, sent as "apikey"

  // The run environment's backend (which must be set).
  static PatternService from_environment();
};

inline constexpr std::chrono::seconds kPatternSearchTimeout{30};
// The most rows asked of the procedure; 5 when the model gives no limit.
inline constexpr std::int64_t kMaxPatternMatches = 20;
inline constexpr std::int64_t kDefaultPatternMatches = 5;

// "query" required; optional "pattern_type", "entity" and "limit".
AppResult<engine::ToolResult> search_patterns(const Json& input, const PatternService& service);

} // namespace corvella::discoveries
