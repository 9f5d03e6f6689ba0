#pragma once

// Knowledge documents through the web platform's document interface under "/api/knowledge/documents":
// one page of a listing (by organisation or chat session, or a search), one document, the short
// summaries of the search window, creation of a first version straight into `kb_entry_versions`, an
// update, the sharing of a document, the people it can be shared with, and its deletion.
//
//   const SignedInAccess access = signed_in_access();
//   auto page = TRY(knowledge_list_documents(access, {.organization_id = org, .scope = "mine", .limit = 20}));
//   auto document = TRY(knowledge_get_document(access, page.documents.at(0).id));
//   TRY(knowledge_update_sharing(access, document.id, {"owner", "admin", "member"}, {}));
//
// Every call obtains a fresh client of the signed-in person and sends its one request once; nothing is
// cached, retried or locked. A document id goes into the URL as one path segment; the empty id, "."
// and ".." would address the collection or another route and are refused as Validation before any
// request. Answer bodies of refusals may echo a document's content: error lines name their status and
// length, the body itself only at debug level.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/signed_in_access.hpp"
#include "backend/client.hpp"
#include "errors/app_error.hpp"
#include "knowledge/knowledge_records.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace corvella::knowledge {

// The arguments of a listing as the front end sends them.
struct DocumentListQuery {
  std::optional<std::string> organization_id;
  std::optional<std::string> scope;
  std::optional<std::int32_t> limit;
  std::optional<std::string> session_id;
  std::optional<std::string> before;
  std::optional<std::string> before_id;
  std::optional<std::string> q;
};

// One page as the web platform answers it: a GET page by session or organisation, or a POST search
// when `q` holds more than white space. The cursor is used only when both of its halves are given.
AppResult<ListDocumentsResponse> knowledge_list_documents(const SignedInAccess& access, const DocumentListQuery& query);

// One document with its whole content; any status outside 2xx fails with the answer's body in the text.
AppResult<KnowledgeDocument> knowledge_get_document(const SignedInAccess& access, const std::string& document_id);

// A document as the search window lists it. `updatedAt` is written in UTC with "+00:00".
struct KnowledgeDocumentSummary {
  std::string id;
  std::string title;
  std::string updated_at;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> preview;

  static constexpr auto json_fields() {
    using R = KnowledgeDocumentSummary;
    return record::describe<R>("struct KnowledgeDocumentSummary", Wording::Serde, record::required("id", &R::id),
                               record::required("title", &R::title), record::required("updatedAt", &R::updated_at),
                               record::optional("tags", &R::tags), record::optional("preview", &R::preview));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

// The summary of a document; `now` stands in for a missing update time.
KnowledgeDocumentSummary document_summary(const KnowledgeDocument& document, SystemTime now);

// The first page of the person's default organisation (scope "all"), summarised. Without a default
// organisation: Supabase "Either org_id or session_id required".
AppResult<std::vector<KnowledgeDocumentSummary>> list_documents_for_search(const SignedInAccess& access);

// The first version of a new document as creation inserts it (keys in alphabetical order).
struct NewDocumentVersion {
  std::string content;
  std::string content_format;
  std::string created_by;
  std::string document_id;
  bool is_published = true;
  bool is_shared = false;
  std::string organization_id;
  std::vector<std::string> tags;
  std::string title;
  std::int32_t version_number = 1;

  static constexpr auto json_fields() {
    using R = NewDocumentVersion;
    namespace r = record;
    return r::describe<R>("NewDocumentVersion", Wording::Named, r::required("content", &R::content),
                          r::required("content_format", &R::content_format), r::required("created_by", &R::created_by),
                          r::required("document_id", &R::document_id), r::required("is_published", &R::is_published),
                          r::required("is_shared", &R::is_shared), r::required("organization_id", &R::organization_id),
                          r::required("tags", &R::tags), r::required("title", &R::title),
                          r::required("version_number", &R::version_number));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

// Inserts version 1 of a new document (HTML, published, private, no tags) in the named organisation and
// answers its new document id. Unauthorized without a signed-in person; a failed insert is Supabase
// "Failed to create knowledge document: {}" with the insert's display text.
AppResult<std::string> knowledge_create_document(const SignedInAccess& access, const std::string& title,
                                                 const std::string& organization_id, const std::string& content);

// The changes of an update; only what is present is sent.
struct DocumentUpdate {
  std::string document_id;
  std::optional<std::string> title;
  std::optional<std::string> content;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> content_format;
};

// PATCHes the document and answers it as the web platform now holds it.
AppResult<KnowledgeDocument> knowledge_update_document(const SignedInAccess& access, const DocumentUpdate& update);

// The roles among these texts, in order and repeated as given: a text is lower-cased whole (nothing
// trimmed) and must then be "owner", "admin" or "member"; any other is dropped with a warning.
std::vector<ShareRole> parse_share_roles(const std::vector<std::string>& texts);

// Shares the document with these roles (parsed as above) and person ids, unchanged.
AppResult<void> knowledge_update_sharing(const SignedInAccess& access, const std::string& document_id,
                                         const std::vector<std::string>& roles, const std::vector<std::string>& users);
AppResult<std::vector<ShareableUser>> knowledge_get_shareable_users(const SignedInAccess& access,
                                                                    const std::string& document_id);
AppResult<void> knowledge_delete_document(const SignedInAccess& access, const std::string& document_id);

// The client's requests behind the three commands above, on its web platform URL with its token.
AppResult<void> update_knowledge_sharing(const supabase::SupabaseClient& client, std::string_view document_id,
                                         const std::vector<ShareRole>& roles, const std::vector<std::string>& users);
AppResult<std::vector<ShareableUser>> get_shareable_users(const supabase::SupabaseClient& client,
                                                          std::string_view document_id);
AppResult<void> delete_knowledge_document(const supabase::SupabaseClient& client, std::string_view document_id);

} // namespace corvella::knowledge
