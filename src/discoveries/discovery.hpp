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
#include "util/record.hpp"
#include "util/result.hpp"

namespace corvella::discoveries {

enum class DiscoveryCategory { Constraint, Pattern, Correction, Operation };

// "constraint", "pattern", "correction", "operation".
std::string_view category_text(DiscoveryCategory category);
// The category of one of the four texts (exact, case-sensitive); none for any other text.
std::optional<DiscoveryCategory> category_of_text(std::string_view text);

// The category column: one of the four texts.
Result<DiscoveryCategory, JsonError> read_category(const Json& value);
OrderedJson write_category(const DiscoveryCategory& category);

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

  static constexpr auto json_fields() {
    using R = Discovery;
    return record::describe<R>(
        "Discovery", Wording::Named, record::required("id", &R::id), record::required("user_id", &R::user_id),
        record::nullable("organization_id", &R::organization_id),
        record::required("category", &R::category).read_with(&read_category).write_with(&write_category),
        record::nullable("entity", &R::entity), record::required("discovery", &R::discovery),
        record::nullable("sql_example", &R::sql_example), record::nullable("session_id", &R::session_id),
        record::required("verified", &R::verified), record::nullable("description", &R::description),
        record::nullable("severity", &R::severity), record::nullable("tags", &R::tags),
        record::nullable("related", &R::related), record::nullable("decision_tree", &R::decision_tree),
        record::nullable("phases", &R::phases), record::nullable("source_error", &R::source_error),
        record::nullable("reasoning", &R::reasoning), record::required("usage_count", &R::usage_count),
        record::required("created_at", &R::created_at), record::required("last_used_at", &R::last_used_at));
  }
  static Result<Discovery, JsonError> read(const Json& value) { return record::read<Discovery>(value); }
  // Keys in ascending order; an absent value is null.
  Json to_json() const { return Json(record::write(*this)); }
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
  static constexpr auto json_fields() {
    using R = DiscoveryInput;
    return record::describe<R>(
        "DiscoveryInput", Wording::Named, record::required("user_id", &R::user_id),
        record::required("category", &R::category), record::optional("entity", &R::entity),
        record::required("discovery", &R::discovery), record::optional("sql_example", &R::sql_example),
        record::optional("session_id", &R::session_id), record::optional("organization_id", &R::organization_id),
        record::optional("description", &R::description), record::optional("severity", &R::severity),
        record::optional("tags", &R::tags), record::optional("related", &R::related),
        record::optional("decision_tree", &R::decision_tree), record::optional("phases", &R::phases),
        record::optional("source_error", &R::source_error), record::optional("reasoning", &R::reasoning));
  }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const DiscoveryInput&) const = default;
};

} // namespace corvella::discoveries
