#pragma once

// The four discovery operations of the Vireon tool, each on the model's JSON input: the answer the model
// receives (engine::ToolResult, success true) or the failure (AppError).
//
//   DiscoveryOperations operations(DiscoveryStore(signed_in_access()));
//   auto answer = TRY(operations.list_discoveries(Json{{"category", "constraint"}}));
//
// The answers' texts are written for the model: a listing line per discovery ("<id> [P1] [constraint]
// terminart.kuerzel: Maximum 10 characters"), detail lines of three blanks and a label, and the data
// the model is given in place of the text.

#include <string>

#include "discoveries/discovery.hpp"
#include "discoveries/discovery_store.hpp"
#include "engine/tool.hpp"

namespace corvella::discoveries {

// The discovery's entity, or "general".
std::string entity_text(const std::optional<std::string>& entity);
// "<id>[ [<severity>]] [<category>] <entity>: <discovery>\n".
std::string listing_line(const Discovery& discovery);
// "<id> [<category>] <entity>: <discovery>\n".
std::string related_line(const Discovery& discovery);
// The "   Description: ", "   SQL: ", "   Tags: " and "   Related: " lines that apply.
std::string detail_lines(const Discovery& discovery);
// The "   Tags: " line alone, when the discovery's tags are a non-empty array.
std::string tags_line(const Discovery& discovery);

class DiscoveryOperations {
 public:
  // Search results are cut to this many after the backend's answer; 10 when the model gives none.
  static constexpr std::int64_t kMaxSearchLimit = 50;
  static constexpr std::int64_t kDefaultSearchLimit = 10;

  explicit DiscoveryOperations(DiscoveryStore store) : store_(std::move(store)) {}

  // Optional "category" ("all" or missing: every discovery).
  AppResult<engine::ToolResult> list_discoveries(const Json& input) const;
  // "query" required; optional "category" and "limit".
  AppResult<engine::ToolResult> search_discoveries(const Json& input) const;
  // "id" required.
  AppResult<engine::ToolResult> get_related(const Json& input) const;
  // "category" and "discovery" required; the optional members of the record.
  AppResult<engine::ToolResult> record_discovery(const Json& input) const;

 private:
  DiscoveryStore store_;
};

} // namespace corvella::discoveries
