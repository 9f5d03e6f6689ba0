/*
 * Runs one semantic search from query text to hits. A signed-in client, an embeddings client and a
 * selected organisation must all be at hand before the text is embedded, so a failed precondition
 * costs no embedding call. The vector, limit and threshold then go to kb_search as parameters, and
 * its rows become SearchResult values in the order they arrived.
 */
#include "knowledge/knowledge_search.hpp"

#include <spdlog/spdlog.h>

#include <utility>

#include "errors/app_error.hpp"
#include "knowledge/embeddings/embeddings_provider.hpp"

namespace corvella::knowledge {

SearchParameters search_parameters(const SearchQuery& query, std::string organization_id, const Embedding& vector) {
  SearchParameters parameters;
  parameters.p_match_count = query.limit.value_or(kDefaultMatchCount);
  // Widening keeps the float's exact value, so the default 0.7f is passed on as about 0.69999999,
  // not as the double 0.7.
  parameters.p_match_threshold = static_cast<double>(query.threshold.value_or(kDefaultMatchThreshold));
  parameters.p_organization_id = std::move(organization_id);
  parameters.p_query_embedding.assign(vector.begin(), vector.end());
  return parameters;
}

AppResult<std::vector<SearchResult>> knowledge_search(const KnowledgeServices& services, const SearchQuery& query) {
  const supabase::SupabaseClient client = TRY(services.authenticated_client());
  const EmbeddingsClient embeddings = TRY(get_embeddings_client(*services.state, services.embeddings));
  auto organization_id = services.state->selected_organization_id();
  if (!organization_id) return fail(AppError::validation("No organization selected"));

  const Embedding vector = TRY(embeddings.embed_text(query.query));
  const SearchParameters parameters = search_parameters(query, std::move(*organization_id), vector);
  auto rows = TRY(client.rpc<std::vector<SearchResultRow>>("kb_search", parameters));

  std::vector<SearchResult> hits;
  hits.reserve(rows.size());
  for (auto& row : rows) {
    // Moves the texts and tags out of each row, so rows must not be read after this loop.
    hits.push_back(SearchResult{std::move(row.id), std::move(row.title), std::move(row.content), std::move(row.tags),
                                row.similarity, row.is_stale, row.created_at});
  }
  spdlog::info("Search for a text of {} characters returned {} results", query.query.size(), hits.size());
  spdlog::debug("Search text:{}", LoggableContent(query.query));
  return hits;
}

} // namespace corvella::knowledge
