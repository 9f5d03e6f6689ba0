/*
 * Hands out the client cached in the knowledge state, or on a miss reads the key, builds a client
 * and stores it for later callers.
 */
#include "knowledge/embeddings/embeddings_provider.hpp"

#include <spdlog/spdlog.h>

#include "config/credentials.hpp"

namespace corvella::knowledge {

AppResult<EmbeddingsClient> get_embeddings_client(SharedKnowledgeState& state, const EmbeddingsSettings& settings) {
  if (auto cached = state.read([](const KnowledgeState& held) { return held.embeddings; })) return std::move(*cached);
  auto key = TRY(get_credential(kOpenAiKeyCredential));
  if (!key) return fail(AppError::config("OpenAI API key not configured"));
  EmbeddingsClient client(std::move(*key), settings);
  state.write([&](KnowledgeState& held) {
    // The state gets a copy and the caller the original; both point to the same key and settings.
    held.embeddings = client;
    spdlog::info("Embeddings client initialized: {} (key of {} characters)", client.printable(), client.key_length());
  });
  return client;
}

AppResult<EmbeddingsClient> get_embeddings_client() {
  return get_embeddings_client(knowledge_state(), EmbeddingsSettings::program());
}

} // namespace corvella::knowledge
