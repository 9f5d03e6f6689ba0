#pragma once

// The semantic search: the query text becomes an embedding vector, and the backend procedure
// `kb_search` answers the closest entries of the selected organisation; the hits are answered in the
// procedure's order, unchanged.
//
//   auto hits = TRY(knowledge_search(services, SearchQuery{"Blutdruck", std::nullopt, 5, 0.8f}));
//
// `tags` is taken and never narrows the search: the procedure has no parameter for it. The query text
// is the person's own: the log shows its length, the text only at debug level with the content switch.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "errors/app_error.hpp"
#include "knowledge/embeddings/embeddings_client.hpp"
#include "knowledge/knowledge_records.hpp"
#include "knowledge/knowledge_session.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace corvella::knowledge {

struct SearchQuery {
  std::string query;
  std::optional<std::vector<std::string>> tags; // not used by the search
  std::optional<std::int32_t> limit;
  std::optional<float> threshold;
};

inline constexpr std::int32_t kDefaultMatchCount = 10;
inline constexpr float kDefaultMatchThreshold = 0.7f;

// The parameters of kb_search (keys in sorted order); the 32-bit values widened to 64 bits.
struct SearchParameters {
  std::int32_t p_match_count = kDefaultMatchCount;
  double p_match_threshold = kDefaultMatchThreshold;
  std::string p_organization_id;
  std::vector<double> p_query_embedding;

  static constexpr auto json_fields() {
    using R = SearchParameters;
    namespace r = record;
    return r::describe<R>("SearchParameters", Wording::Named, r::required("p_match_count", &R::p_match_count),
                          r::required("p_match_threshold", &R::p_match_threshold),
                          r::required("p_organization_id", &R::p_organization_id),
                          r::required("p_query_embedding", &R::p_query_embedding));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

// The parameters for this query, organisation and query vector (limit 10 and threshold 0.7 by default;
// a negative or zero limit is passed on as it is).
SearchParameters search_parameters(const SearchQuery& query, std::string organization_id, const Embedding& vector);

// One hit as kb_search answers it: every field required, null refused.
struct SearchResultRow {
  std::string id;
  std::string title;
  std::string content;
  std::vector<std::string> tags;
  float similarity = 0;
  bool is_stale = false;
  SystemTime created_at;

  static constexpr auto json_fields() {
    using R = SearchResultRow;
    namespace r = record;
    return r::describe<R>(
        "struct SearchResultRow", Wording::Serde, r::required("id", &R::id), r::required("title", &R::title),
        r::required("content", &R::content), r::required("tags", &R::tags), r::required("similarity", &R::similarity),
        r::required("is_stale", &R::is_stale), r::required("created_at", &R::created_at).read_with(&read_date_time));
  }
  static Result<SearchResultRow, JsonError> read(const Json& value) { return record::read<SearchResultRow>(value); }
};

// The hits for the query in the selected organisation, in the backend's order. The failure a caller
// sees first: no sign-in, then no embeddings key, then Validation "No organization selected" (the
// embeddings service is not called without an organisation), then the embedding's and the procedure's.
AppResult<std::vector<SearchResult>> knowledge_search(const KnowledgeServices& services, const SearchQuery& query);

} // namespace corvella::knowledge
