#pragma once

// The one way knowledge commands obtain an embeddings client: the one kept in the knowledge state, or
// a new one built from the keychain's "openai_api_key" and kept there until a sign-out empties it.
//
//   auto client = TRY(get_embeddings_client());   // Config "OpenAI API key not configured" without key

#include "errors/app_error.hpp"
#include "knowledge/embeddings/embeddings_client.hpp"
#include "knowledge/knowledge_state.hpp"

namespace corvella::knowledge {

inline constexpr std::string_view kOpenAiKeyCredential = "openai_api_key";

// The state's client, or a new one with `settings` stored there. No lock is held while the key is read;
// two callers that both find none may both build one, and the later one stays.
AppResult<EmbeddingsClient> get_embeddings_client(SharedKnowledgeState& state, const EmbeddingsSettings& settings);
// The same on knowledge_state() with the built-in service address.
AppResult<EmbeddingsClient> get_embeddings_client();

} // namespace corvella::knowledge
