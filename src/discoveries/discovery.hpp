#pragma once

// Discoveries: structural facts about Vireon practice databases that the chat model learned and recorded
// for every later session and person, stored as rows of the backend table "llm_discoveries".
//
//   auto rows = TRY(read_json<DiscoveryRows>(answer));      // an answer of the table, bad rows passed over
//   Json shown = discovery.to_json();                       // all 20 keys, absent values as null
//   std::string body = to_json_text(input.to_json());       // the insert body, present keys only, in order
//
// Discovery reads one stored row strictly: every required column present and of its type, a category of
// the four, a usage count within 32 bits. DiscoveryRows reads a whole answer and passes over a row that
// breaks those rules (with a warning naming its id), so one row written badly by any client never hides
// the others. A key given twice is refused by the JSON reader before any row is read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace corvella::discoveries {

enum class DiscoveryCategory { Constraint, Pattern, Correction, Operation };

// "constraint", "pattern", "correction", "operation".
std::string_view category_text(DiscoveryCategory category);
// The category of one of the four texts (exact, case-sensitive); none for any other text.
std::optional<DiscoveryCategory> category_of_text(std::string_view text);

struct Discovery {
  std::string id;
  std::string user_id;
  std::optional<std::string> organization_id;
  DiscoveryCategory category = DiscoveryCategory::Constraint;
  std::optional<std::string> entity;
  std::string discovery;
  std::optional<std::string> sql_example;
  std::optional<std::string> session_id;
  bool verified = false;
  std::optional<std::string> description;
  std::optional<std::string> severity;
  std::optional<Json> tags;
  std::optional<Json> related;
  std::optional<std::string> decision_tree;
  std::optional<Json> phases;
  std::optional<std::string> source_error;
  std::optional<std::string> reasoning;
  std::int32_t usage_count = 0;
  std::string created_at;
  std::string last_used_at;

  static Result<Discovery, JsonError> read(const Json& value);
  // All 20 keys; an absent value is null.
  Json to_json() const;
  bool operator==(const Discovery&) const = default;
};

// The rows of one answer of the table, in the order received, less the rows that could not be read.
struct DiscoveryRows {
  std::vector<Discovery> rows;

  // The answer must be an array; each element that is not a readable Discovery is passed over with a
  // warning naming its id.
  static Result<DiscoveryRows, JsonError> read(const Json& value);
};

// The columns the program writes when it records a discovery; the backend fills in the rest.
struct DiscoveryInput {
  std::string user_id;
  std::string category; // checked against the four texts by the caller
  std::optional<std::string> entity;
  std::string discovery;
  std::optional<std::string> sql_example;
  std::optional<std::string> session_id;
  std::optional<std::string> organization_id;
  std::optional<std::string> description;
  std::optional<std::string> severity;
  std::optional<Json> tags;
  std::optional<Json> related;
  std::optional<std::string> decision_tree;
  std::optional<Json> phases;
  std::optional<std::string> source_error;
  std::optional<std::string> reasoning;

  // The keys in the order above; an absent value leaves its key out.
  OrderedJson to_json() const;
  bool operator==(const DiscoveryInput&) const = default;
};

} // namespace corvella::discoveries
