/*
 * Carries out the model's four discovery requests: it reads the JSON members, calls the store, and
 * words the outcome. A successful answer with rows is built twice, as lines of text in content and
 * as JSON in data, both from the same rows. Missing parameters and store errors come back as
 * AppError, while finding nothing is a success with an explanatory text and no data. Recording
 * follows a stricter order: the signed-in user first, then the required members and the category,
 * and only then the insert.
 */
#include "discoveries/discovery_operations.hpp"

#include <fmt/format.h>

#include "discoveries/model_input.hpp"

namespace corvella::discoveries {

namespace {

// The text elements of an array joined by ", ", when the value is a non-empty array.
std::optional<std::string> joined_texts(const std::optional<Json>& value) {
  // No value, a value that is no array and an empty array all give none, so the callers leave
  // their line out.
  if (!value || !value->is_array() || value->empty()) return std::nullopt;
  std::string joined;
  bool first = true;
  for (const Json& element : *value) {
    if (!element.is_string()) continue;
    // The separator depends on whether a text was already added, not on the position, so skipped
    // elements leave no stray comma: [1, "a", 2, "b"] gives "a, b". An array without texts, such
    // as [1], gives an empty text rather than none.
    if (!first) joined += ", ";
    joined += element.get_ref<const std::string&>();
    first = false;
  }
  return joined;
}

Json discoveries_json(const std::vector<Discovery>& discoveries) {
  Json out = Json::array();
  for (const auto& discovery : discoveries) out.push_back(discovery.to_json());
  return out;
}

Json text_or_null(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json();
}

// Recognises a refused second copy by the wording of the backend's error, as the test has nothing
// but the kind and the text to go by. The match is case-sensitive, and errors of another kind are
// never taken for duplicates, even if their text holds one of the words.
bool is_duplicate(const AppError& error) {
  if (error.kind() != AppError::Kind::Supabase) return false;
  const std::string& text = error.text();
  return text.find("duplicate") != std::string::npos || text.find("unique") != std::string::npos;
}

} // namespace

std::string entity_text(const std::optional<std::string>& entity) {
  // Lower case here, while the digest writes "General" for the same absence.
  return entity ? *entity : std::string("general");
}

std::string listing_line(const Discovery& discovery) {
  // The severity bracket is added separately because it is optional. With id "d1", severity "P1",
  // category Constraint and no entity, the line begins "d1 [P1] [constraint] general: "; without
  // the severity it begins "d1 [constraint] general: ".
  std::string line = discovery.id;
  if (discovery.severity) line += " [" + *discovery.severity + "]";
  line += fmt::format(" [{}] {}: {}\n", category_text(discovery.category), entity_text(discovery.entity),
                      discovery.discovery);
  return line;
}

std::string related_line(const Discovery& discovery) {
  return fmt::format("{} [{}] {}: {}\n", discovery.id, category_text(discovery.category), entity_text(discovery.entity),
                     discovery.discovery);
}

std::string tags_line(const Discovery& discovery) {
  auto tags = joined_texts(discovery.tags);
  // The empty text for missing tags lets callers append the result without a test of their own.
  return tags ? "   Tags: " + *tags + "\n" : std::string();
}

std::string detail_lines(const Discovery& discovery) {
  std::string lines;
  if (discovery.description) lines += "   Description: " + *discovery.description + "\n";
  if (discovery.sql_example) lines += "   SQL: " + *discovery.sql_example + "\n";
  lines += tags_line(discovery);
  if (auto related = joined_texts(discovery.related)) lines += "   Related: " + *related + "\n";
  return lines;
}

AppResult<engine::ToolResult> DiscoveryOperations::list_discoveries(const Json& input) const {
  // "all" is resolved here and never reaches the store as a category to filter by; other texts are
  // passed on as they stand.
  const std::string category = input_text(input, "category").value_or("all");
  auto discoveries = TRY(category == "all" ? store_.get_all_discoveries() : store_.discoveries_in_category(category));
  if (discoveries.empty())
    return engine::ToolResult::succeeded("No discoveries recorded yet. The system hasn't learned anything new.");

  std::string content = fmt::format("Found {} discoveries:\n\n", discoveries.size());
  for (const auto& discovery : discoveries) content += listing_line(discovery) + detail_lines(discovery);
  engine::ToolResult result = engine::ToolResult::succeeded(std::move(content));
  // The count and the array come from the same vector as the text, so the two forms of the answer
  // agree.
  result.data = Json{{"count", discoveries.size()}, {"discoveries", discoveries_json(discoveries)}};
  return result;
}

AppResult<engine::ToolResult> DiscoveryOperations::search_discoveries(const Json& input) const {
  const auto query = input_text(input, "query");
  if (!query) return fail(AppError::validation("Missing 'query' parameter"));
  const auto category = input_text(input, "category");
  // A missing limit becomes 10, and 200 becomes 50. The minimum leaves smaller numbers alone, so 0
  // and negative values pass through to the loop below.
  const std::int64_t limit = std::min(input_integer(input, "limit").value_or(kDefaultSearchLimit), kMaxSearchLimit);

  auto found = TRY(store_.search_discoveries(*query));
  std::vector<Discovery> kept;
  for (auto& discovery : found) {
    // The category is tested before the limit, so rows of other categories don't use up places:
    // with limit 2, the first two matching rows are kept however many others lie between them. The
    // store's order is preserved.
    if (category && category_text(discovery.category) != *category) continue;
    // A negative limit keeps all.
    if (limit >= 0 && static_cast<std::int64_t>(kept.size()) >= limit) break;
    kept.push_back(std::move(discovery));
  }
  // Also reached when the store found rows but the category filter dropped them, or when the limit
  // is 0.
  if (kept.empty()) {
    return engine::ToolResult::succeeded(fmt::format(
        "No discoveries found for query: '{}'. Try different keywords or check if knowledge has been recorded.",
        *query));
  }

  std::string content = fmt::format("Found {} discoveries for '{}':\n\n", kept.size(), *query);
  // Only the tags follow a search hit in the text; the description, SQL and related names are
  // still in the data.
  for (const auto& discovery : kept) content += listing_line(discovery) + tags_line(discovery);
  engine::ToolResult result = engine::ToolResult::succeeded(std::move(content));
  result.data = Json{{"query", *query}, {"count", kept.size()}, {"discoveries", discoveries_json(kept)}};
  return result;
}

AppResult<engine::ToolResult> DiscoveryOperations::get_related(const Json& input) const {
  const auto id = input_text(input, "id");
  if (!id) return fail(AppError::validation("Missing 'id' parameter (UUID string)"));
  // An unknown id is an error from the store and leaves through TRY; an empty list means the
  // discovery exists but led to no rows.
  auto related = TRY(store_.get_related_discoveries(*id));
  if (related.empty())
    return engine::ToolResult::succeeded(fmt::format("Discovery {} has no related discoveries.", *id));

  std::string content = fmt::format("Discovery {} is related to {} discoveries:\n\n", *id, related.size());
  for (const auto& discovery : related) content += related_line(discovery);
  engine::ToolResult result = engine::ToolResult::succeeded(std::move(content));
  result.data = Json{{"source_id", *id}, {"count", related.size()}, {"related", discoveries_json(related)}};
  return result;
}

AppResult<engine::ToolResult> DiscoveryOperations::record_discovery(const Json& input) const {
  // A signed-out person is refused before any member of the input is read.
  std::string user_id = TRY(store_.get_user_id());
  const auto category = input_text(input, "category");
  if (!category) return fail(AppError::validation("Missing 'category' parameter"));
  const auto entity = input_text(input, "entity");
  const auto discovery = input_text(input, "discovery");
  if (!discovery) return fail(AppError::validation("Missing 'discovery' parameter"));
  const auto sql_example = input_text(input, "sql_example");
  // Runs after both presence tests, so an input with an unknown category and no discovery is told
  // about the missing discovery first. The store's record takes the category as plain text, which
  // makes this the check that keeps other texts out of the insert.
  if (!category_of_text(*category)) {
    return fail(AppError::validation(
        fmt::format("Invalid category '{}'. Must be: constraint, pattern, correction, operation", *category)));
  }

  DiscoveryInput record;
  record.user_id = std::move(user_id);
  record.category = *category;
  record.entity = entity;
  record.discovery = *discovery;
  record.sql_example = sql_example;
  record.description = input_text(input, "description");
  record.severity = input_text(input, "severity");
  record.tags = input_text_array(input, "tags");
  // The input member is named differently from the column: "related_entities" is stored as
  // related, and get_related later looks these names up as entities.
  record.related = input_text_array(input, "related_entities");
  record.decision_tree = input_text(input, "decision_tree");
  record.phases = input_text_array(input, "phases");
  record.source_error = input_text(input, "source_error");
  record.reasoning = input_text(input, "reasoning");

  auto stored = store_.record_discovery(record);
  if (!stored) {
    // Recording a known fact again counts as success, so the model has nothing to retry. No row
    // came back in this case, hence the answer carries neither an id nor data.
    if (is_duplicate(stored.error())) {
      return engine::ToolResult::succeeded(
          fmt::format("Discovery already recorded: {} - {}", entity_text(entity), *discovery));
    }
    return fail(AppError::database("Failed to record discovery: " + stored.error().message()));
  }

  engine::ToolResult result = engine::ToolResult::succeeded(
      fmt::format("Recorded discovery {}: {} - {}", stored.value().id, entity_text(entity), *discovery));
  // Only the id comes from the stored row; the other members repeat what was sent. Absent optional
  // members appear as null instead of being left out.
  result.data = Json{{"id", stored.value().id},
                     {"category", *category},
                     {"entity", text_or_null(entity)},
                     {"discovery", *discovery},
                     {"sql_example", text_or_null(sql_example)},
                     {"severity", text_or_null(record.severity)},
                     {"tags", record.tags ? *record.tags : Json()}};
  return result;
}

} // namespace corvella::discoveries
