/*
 * Stores a person's text as a new row and prepares it for vector search in a second, detached
 * step. An upload resolves the user, the client and the selected organisation, inserts the row,
 * and turns the returned row into the entry it answers with. That entry's id and content then go
 * to a background task, which embeds the text and passes the vector to a stored procedure. The two
 * halves share only the services object and a cancellation token, so a failed embedding never
 * changes the upload's answer. Reading an entry back uses the same row conversion.
 */
#include "knowledge/knowledge_entries.hpp"

#include <spdlog/spdlog.h>

#include <utility>

#include "knowledge/embeddings/embeddings_provider.hpp"
#include "util/digest.hpp"
#include "util/random.hpp"

namespace corvella::knowledge {
namespace {

// Marks the upload's own lines only. The background task logs without it, so follow an embedding
// by its entry id instead.
constexpr const char* kUploadTag = "[KNOWLEDGE_UPLOAD]";

// The procedure's parameters: the vector, each component widened to 64 bits, and the entry.
struct StoreEmbeddingParameters {
  std::vector<double> p_embedding;
  std::string p_entry_id;

  static constexpr auto json_fields() {
    using R = StoreEmbeddingParameters;
    // These names are the JSON keys sent to the procedure, so renaming one here changes the call.
    return record::describe<R>("StoreEmbeddingParameters", Wording::Named,
                               record::required("p_embedding", &R::p_embedding),
                               record::required("p_entry_id", &R::p_entry_id));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

// The person's id; Unauthorized when nobody is signed in.
AppResult<std::string> signed_in_user(const KnowledgeServices& services) {
  // A failed lookup is passed on as its own error; only a successful lookup that finds nobody
  // becomes Unauthorized.
  auto id = TRY(services.signed_in_user_id());
  if (!id) return fail(AppError::unauthorized());
  return std::move(*id);
}

// Both clients are obtained before the text is embedded, so a missing one fails the task without
// an embedding request.
AppResult<void> store_embedding(const KnowledgeServices& services, const CancellationToken& signed_in,
                                const std::string& entry_id, const std::string& content) {
  const auto signed_out = [] { return AppError::auth("the knowledge base was signed out"); };
  if (signed_in.is_cancelled()) return fail(signed_out());
  const EmbeddingsClient embeddings = TRY(get_embeddings_client(*services.state, services.embeddings));
  const supabase::SupabaseClient client = TRY(services.authenticated_client());
  const Embedding vector = TRY(embeddings.embed_text(content));
  // A sign-out can happen while the embedding is being computed; without this second check its
  // vector would still be written afterwards.
  if (signed_in.is_cancelled()) return fail(signed_out());
  const StoreEmbeddingParameters parameters{{vector.begin(), vector.end()}, entry_id};
  TRY(client.rpc<Json>("kb_store_embedding", parameters));
  return {};
}

} // namespace

// Values are matched to fields by position, so reordering strings here would still compile.
KnowledgeEntry entry_from_row(const KnowledgeEntryRow& row) {
  return KnowledgeEntry{row.id,
                        row.organization_id.value_or(std::string()),
                        row.title,
                        row.content,
                        row.tags.value_or(std::vector<std::string>{}),
                        row.source_session_id,
                        row.created_by,
                        row.created_at,
                        row.created_at,
                        row.is_stale.value_or(true)};
}

AppResult<KnowledgeEntry> knowledge_upload(const std::shared_ptr<const KnowledgeServices>& services,
                                           const EntryUpload& upload, const TaskStarter& start_task) {
  spdlog::info("{} Starting upload - title of {} characters", kUploadTag, upload.title.size());
  spdlog::debug("{} Content length: {}, {} tags{}", kUploadTag, upload.content.size(), upload.tags.size(),
                LoggableContent(upload.title));

  // Results are kept and tested by hand instead of with TRY so that each failure is logged before
  // it is returned.
  auto user_id = signed_in_user(*services);
  if (!user_id) {
    spdlog::error("{} \u274c Failed to get user ID: {}", kUploadTag, user_id.error().debug_string());
    return fail(std::move(user_id).error());
  }
  auto client = services->authenticated_client();
  if (!client) {
    spdlog::error("{} \u274c Failed to get authenticated client: {}", kUploadTag, client.error().debug_string());
    return fail(std::move(client).error());
  }
  const auto organization_id = services->state->selected_organization_id();
  if (!organization_id) {
    spdlog::error("{} \u274c No organization selected in KB_STATE", kUploadTag);
    return fail(AppError::validation("No organization selected"));
  }

  // Also positional. The fresh UUID is the document id, so uploading the same text twice sends
  // equal hashes under two different documents. The row's own id is not sent and is known only
  // from the answer.
  const NewEntryVersion version{upload.content,
                                "html",
                                sha256_hex(upload.content),
                                *user_id,
                                uuid_v4(),
                                true,
                                *organization_id,
                                upload.source_session_id,
                                upload.tags,
                                upload.title,
                                1};
  auto rows = client->from(std::string(kEntryVersionsTable)).insert<std::vector<KnowledgeEntryRow>>(version);
  if (!rows) {
    spdlog::error("{} \u274c Database insert failed: {}", kUploadTag, rows.error().debug_string());
    return fail(std::move(rows).error());
  }
  // Without a returned row there is no entry id to answer with or embed for, and front() on an
  // empty vector is undefined.
  if (rows->empty()) {
    spdlog::error("{} \u274c Insert returned no data", kUploadTag);
    return fail(AppError::internal("Insert returned no data"));
  }
  KnowledgeEntry entry = entry_from_row(rows->front());
  spdlog::info("{} \u2705 Created knowledge entry: {} (title of {} characters)", kUploadTag, entry.id,
               entry.title.size());

  // An empty std::function tests false, and calling it would throw; the upload still succeeds
  // without a task.
  if (start_task) {
    // The task may run after this call returns, so it shares ownership of the services and holds
    // copies of the id and text. The token is taken now, not when the task starts.
    start_task([services, signed_in = services->state->background_token(), id = entry.id, content = entry.content] {
      generate_and_store_embedding(*services, signed_in, id, content);
    });
  } else {
    spdlog::warn("{} No runtime to embed entry {} on; it stays without an embedding", kUploadTag, entry.id);
  }
  return entry;
}

void generate_and_store_embedding(const KnowledgeServices& services, const CancellationToken& signed_in,
                                  const std::string& entry_id, const std::string& content) {
  // Nobody waits for this result, so errors end here; a sign-out is logged the same way.
  if (auto stored = store_embedding(services, signed_in, entry_id, content); !stored) {
    spdlog::error("Failed to generate embedding for {}: {}", entry_id, stored.error().message());
    return;
  }
  spdlog::info("Stored embedding for entry: {}", entry_id);
}

AppResult<KnowledgeEntry> knowledge_get_entry(const KnowledgeServices& services, const std::string& entry_id) {
  const supabase::SupabaseClient client = TRY(services.authenticated_client());
  const auto rows = TRY(client.from(std::string(kEntryVersionsTable))
                            .select("*")
                            .eq("id", entry_id)
                            .execute<std::vector<KnowledgeEntryRow>>());
  // An unknown id gives an empty list, not a failed request. A document id is not matched, because
  // the filter is on the row's id.
  if (rows.empty()) return fail(AppError::validation("Entry not found"));
  return entry_from_row(rows.front());
}

} // namespace corvella::knowledge
