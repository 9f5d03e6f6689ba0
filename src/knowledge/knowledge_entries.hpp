#pragma once

// Knowledge entries: a text stored as the first version of a new document in `kb_entry_versions`,
// embedded afterwards by a background task that hands the vector to `kb_store_embedding`, and one
// version row read back by its id.
//
//   auto entry = TRY(knowledge_upload(services, {title, content, tags, session_id}, context.spawn));
//   auto same = TRY(knowledge_get_entry(services, entry.id));
//
// The upload answers as soon as the row is stored; the embedding reports only to the log. Titles and
// contents are the person's own: the log shows their lengths, the texts only at debug level with the
// content switch on.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "errors/app_error.hpp"
#include "knowledge/knowledge_records.hpp"
#include "knowledge/knowledge_session.hpp"
#include "util/json.hpp"
#include "util/record.hpp"
#include "util/time.hpp"

namespace corvella::knowledge {

inline constexpr std::string_view kEntryVersionsTable = "kb_entry_versions";

// One row of kb_entry_versions as the backend answers it. Also read from an array of its 21 values.
struct KnowledgeEntryRow {
  std::string id;
  std::string document_id;
  std::int32_t version_number = 0;
  std::string title;
  std::string content;
  std::string content_format;
  std::optional<std::vector<std::string>> tags;
  bool is_published = false;
  std::optional<std::string> change_summary;
  std::optional<std::string> organization_id;
  bool is_shared = false;
  std::optional<std::vector<std::string>> shared_with_roles;
  std::optional<std::vector<std::string>> shared_with_users;
  std::string created_by;
  SystemTime created_at;
  std::optional<std::string> source_session_id;
  std::optional<std::string> content_hash;
  std::optional<std::string> entity_id;
  std::optional<std::string> attribute;
  std::optional<bool> is_stale;
  std::optional<std::int32_t> chunk_count;

  static constexpr auto json_fields() {
    using R = KnowledgeEntryRow;
    namespace r = record;
    return r::describe<R>(
               "struct KnowledgeEntryRow", Wording::Serde, r::required("id", &R::id),
               r::required("document_id", &R::document_id), r::required("version_number", &R::version_number),
               r::required("title", &R::title), r::required("content", &R::content),
               r::required("content_format", &R::content_format), r::optional("tags", &R::tags),
               r::required("is_published", &R::is_published), r::optional("change_summary", &R::change_summary),
               r::optional("organization_id", &R::organization_id), r::required("is_shared", &R::is_shared),
               r::optional("shared_with_roles", &R::shared_with_roles),
               r::optional("shared_with_users", &R::shared_with_users), r::required("created_by", &R::created_by),
               r::required("created_at", &R::created_at).read_with(&read_date_time).write_with(&write_date_time),
               r::optional("source_session_id", &R::source_session_id), r::optional("content_hash", &R::content_hash),
               r::optional("entity_id", &R::entity_id), r::optional("attribute", &R::attribute),
               r::optional("is_stale", &R::is_stale), r::optional("chunk_count", &R::chunk_count))
        .or_array(Arity::Exact);
  }
  static Result<KnowledgeEntryRow, JsonError> read(const Json& value) { return record::read<KnowledgeEntryRow>(value); }
};

// The entry of a row: its own id (not the document's), "" for no organisation, no tags as an empty
// list, the creation time as the update time too, and stale unless the row says false.
KnowledgeEntry entry_from_row(const KnowledgeEntryRow& row);

// The first version of a new document, as inserted (keys in alphabetical order).
struct NewEntryVersion {
  std::string content;
  std::string content_format;
  std::string content_hash;
  std::string created_by;
  std::string document_id;
  bool is_published = true;
  std::string organization_id;
  std::optional<std::string> source_session_id;
  std::vector<std::string> tags;
  std::string title;
  std::int32_t version_number = 1;

  static constexpr auto json_fields() {
    using R = NewEntryVersion;
    namespace r = record;
    return r::describe<R>("NewEntryVersion", Wording::Named, r::required("content", &R::content),
                          r::required("content_format", &R::content_format),
                          r::required("content_hash", &R::content_hash), r::required("created_by", &R::created_by),
                          r::required("document_id", &R::document_id), r::required("is_published", &R::is_published),
                          r::required("organization_id", &R::organization_id),
                          r::nullable("source_session_id", &R::source_session_id), r::required("tags", &R::tags),
                          r::required("title", &R::title), r::required("version_number", &R::version_number));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

// What the person uploads.
struct EntryUpload {
  std::string title;
  std::string content;
  std::vector<std::string> tags;
  std::optional<std::string> source_session_id;
};

// Starts work that outlives the command (the shared worker pool in the program).
using TaskStarter = std::function<void(std::function<void()>)>;

// Stores the upload as version 1 of a new document in the selected organisation and starts its
// embedding with `start_task`. Unauthorized without a signed-in person, Validation "No organization
// selected", the insert's errors unchanged, Internal "Insert returned no data". Nothing is written and
// no task starts when a step before the insert fails.
AppResult<KnowledgeEntry> knowledge_upload(const std::shared_ptr<const KnowledgeServices>& services,
                                           const EntryUpload& upload, const TaskStarter& start_task);

// Embeds `content` and stores the vector for the entry with kb_store_embedding; a failure is only
// logged with the entry id. Stops with Cancelled once `signed_in` is (at a sign-out), before each step.
void generate_and_store_embedding(const KnowledgeServices& services, const CancellationToken& signed_in,
                                  const std::string& entry_id, const std::string& content);

// The entry of the row with this id; Validation "Entry not found" when there is none. Needs no
// selected organisation.
AppResult<KnowledgeEntry> knowledge_get_entry(const KnowledgeServices& services, const std::string& entry_id);

} // namespace corvella::knowledge
