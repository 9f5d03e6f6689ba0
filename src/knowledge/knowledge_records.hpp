#pragma once

// The knowledge base's records as they travel as JSON: the document (read from the web platform's
// camelCase answers and from the realtime feed's snake_case rows, always written in camelCase), the two
// role enumerations, the signed-in person and session, organisations, search hits, stored entries, the
// people a document can be shared with, and one page of a document listing.
//
//   auto document = TRY(KnowledgeDocument::read_text(R"({"id":"a1","title":"T","content":"C"})"));
//   to_json_text(document.to_json());   // {"id":"a1","title":"T","content":"C","content_format":"markdown",...}
//
// Every reader answers the record whole or the first fault in the serde wording ("missing field `id`",
// "duplicate field `isShared`", "invalid type: null, expected a string", ...); nothing is partly filled.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "documents/document_requests.hpp"
#include "util/json.hpp"
#include "util/record.hpp"
#include "util/time.hpp"

namespace corvella::knowledge {

// The one source of a document's default content format.
std::string default_content_format();

// A date-time as the records write it (RFC 3339 in UTC, a fraction of 3, 6 or 9 digits only when not
// zero) and read it: any RFC 3339 text with an offset, also "UTC" in any letter case, white space
// allowed before the offset, a space or "t" between date and time.
Result<SystemTime, JsonError> read_date_time(const Json& value);
OrderedJson write_date_time(const SystemTime& time);

// A document's sharing role: "owner", "admin", "member".
enum class ShareRole { Owner, Admin, Member };

std::string_view share_role_text(ShareRole role);
// The exact text, or the one-member object form {"owner": null}; "unknown variant `Owner`, expected one
// of `owner`, `admin`, `member`" for any other text.
Result<ShareRole, JsonError> read_share_role(const Json& value);
Result<std::vector<ShareRole>, JsonError> read_share_roles(const Json& value);
Result<std::optional<std::vector<ShareRole>>, JsonError> read_optional_share_roles(const Json& value);
Result<ShareRole, JsonError> read_share_role_text(std::string_view text);
Result<std::vector<ShareRole>, JsonError> read_share_roles_text(std::string_view text);
OrderedJson write_share_role(const ShareRole& role);
OrderedJson write_share_roles(const std::vector<ShareRole>& roles);

} // namespace corvella::knowledge

// A role inside a record or a list reads by the rules above.
template <>
struct corvella::serde::Read<corvella::knowledge::ShareRole> {
  static Result<knowledge::ShareRole, JsonError> read(const Json& value) { return knowledge::read_share_role(value); }
};
template <>
struct corvella::JsonRead<corvella::knowledge::ShareRole> {
  static Result<knowledge::ShareRole, JsonError> read(const Json& value) { return knowledge::read_share_role(value); }
};

namespace corvella::knowledge {

// A person's role in an organisation; only written.
enum class UserRole { Viewer, Contributor, Admin, Owner };

std::string_view user_role_text(UserRole role); // "viewer", ...
std::string_view user_role_name(UserRole role); // "Viewer", ... for log lines
OrderedJson write_user_role(const UserRole& role);

// One knowledge-base document. Written with camelCase keys (bar "content_format"); every member whose
// snake_case key differs accepts that one too on reading, and a document holding both is refused
// ("duplicate field `isShared`"). Also read from an array of 17 to 21 values in member order.
struct KnowledgeDocument {
  std::string id;
  std::string title;
  std::string content;
  std::string content_format = default_content_format();
  std::optional<std::string> content_preview;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::vector<ShareRole>> shared_with_roles;
  std::optional<std::vector<std::string>> shared_with_users;
  bool is_shared = false;
  std::optional<std::string> organization_id;
  std::optional<SystemTime> created_at;
  std::optional<SystemTime> updated_at;
  std::optional<SystemTime> last_edited_at;
  std::optional<std::string> created_by;
  std::optional<std::string> created_by_email;
  bool is_owner = false;
  std::optional<std::string> source_session_id;
  std::optional<std::string> original_file_url;
  std::optional<std::string> file_type;
  std::optional<std::int64_t> file_size_bytes;
  bool is_stale = false;

  static constexpr auto json_fields() {
    using R = KnowledgeDocument;
    namespace r = record;
    return r::describe<R>(
        "struct KnowledgeDocument", Wording::Serde, r::required("id", &R::id), r::required("title", &R::title),
        r::required("content", &R::content), r::omittable("content_format", &R::content_format),
        r::optional("contentPreview", &R::content_preview), r::nullable("tags", &R::tags),
        r::optional("sharedWithRoles", &R::shared_with_roles)
            .read_with(&read_share_roles)
            .write_with(&write_share_roles),
        r::optional("sharedWithUsers", &R::shared_with_users), r::omittable("isShared", &R::is_shared),
        r::nullable("organizationId", &R::organization_id),
        r::optional("createdAt", &R::created_at).read_with(&read_date_time).write_with(&write_date_time),
        r::optional("updatedAt", &R::updated_at).read_with(&read_date_time).write_with(&write_date_time),
        r::optional("lastEditedAt", &R::last_edited_at).read_with(&read_date_time).write_with(&write_date_time),
        r::optional("createdBy", &R::created_by), r::optional("createdByEmail", &R::created_by_email),
        r::omittable("isOwner", &R::is_owner), r::nullable("sourceSessionId", &R::source_session_id),
        r::optional("originalFileUrl", &R::original_file_url), r::optional("fileType", &R::file_type),
        r::optional("fileSizeBytes", &R::file_size_bytes), r::omittable("isStale", &R::is_stale));
  }
  // The snake_case spelling each camelCase key also answers to on reading (never written).
  static constexpr std::pair<std::string_view, std::string_view> kSnakeCaseKeys[] = {
      {"contentPreview", "content_preview"},
      {"sharedWithRoles", "shared_with_roles"},
      {"sharedWithUsers", "shared_with_users"},
      {"isShared", "is_shared"},
      {"organizationId", "organization_id"},
      {"createdAt", "created_at"},
      {"updatedAt", "updated_at"},
      {"lastEditedAt", "last_edited_at"},
      {"createdBy", "created_by"},
      {"createdByEmail", "created_by_email"},
      {"isOwner", "is_owner"},
      {"sourceSessionId", "source_session_id"},
      {"originalFileUrl", "original_file_url"},
      {"fileType", "file_type"},
      {"fileSizeBytes", "file_size_bytes"},
      {"isStale", "is_stale"}};

  static Result<KnowledgeDocument, JsonError> read(const Json& value);
  static Result<KnowledgeDocument, JsonError> read_text(std::string_view text);
  static Result<KnowledgeDocument, JsonError> read_bytes(const std::vector<std::uint8_t>& bytes);
  // A JSON array of documents, in order; the first faulty element fails the list.
  static Result<std::vector<KnowledgeDocument>, JsonError> read_list_text(std::string_view text);
  OrderedJson to_json() const { return record::write(*this); }
  std::string to_text() const { return to_json_text(to_json()); }

  bool operator==(const KnowledgeDocument&) const = default;
};

// The signed-in person of the knowledge base.
struct KnowledgeUser {
  std::string id;
  std::string email;
  std::optional<std::string> display_name;

  static constexpr auto json_fields() {
    using R = KnowledgeUser;
    return record::describe<R>("struct KnowledgeUser", Wording::Serde, record::required("id", &R::id),
                               record::required("email", &R::email),
                               record::nullable("display_name", &R::display_name));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

struct Organization {
  std::string id;
  std::string name;
  std::string slug;
  SystemTime created_at;

  static constexpr auto json_fields() {
    using R = Organization;
    return record::describe<R>("struct Organization", Wording::Serde, record::required("id", &R::id),
                               record::required("name", &R::name), record::required("slug", &R::slug),
                               record::required("created_at", &R::created_at).write_with(&write_date_time));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

// An organisation with the signed-in person's role in it, the organisation nested.
struct OrganizationWithRole {
  Organization organization;
  UserRole role = UserRole::Viewer;

  static constexpr auto json_fields() {
    using R = OrganizationWithRole;
    return record::describe<R>("struct OrganizationWithRole", Wording::Serde,
                               record::required("organization", &R::organization),
                               record::required("role", &R::role).write_with(&write_user_role));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

OrderedJson write_similarity(const float& similarity); // null when not finite

// One hit of the knowledge search.
struct SearchResult {
  std::string id;
  std::string title;
  std::string content;
  std::vector<std::string> tags;
  float similarity = 0;
  bool is_stale = false;
  SystemTime created_at;

  static constexpr auto json_fields() {
    using R = SearchResult;
    return record::describe<R>("struct SearchResult", Wording::Serde, record::required("id", &R::id),
                               record::required("title", &R::title), record::required("content", &R::content),
                               record::required("tags", &R::tags),
                               record::required("similarity", &R::similarity).write_with(&write_similarity),
                               record::required("is_stale", &R::is_stale),
                               record::required("created_at", &R::created_at).write_with(&write_date_time));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

// The knowledge base's sign-in session (the reply of the sign-in status command; never logged).
struct AuthSession {
  std::string access_token;
  std::string refresh_token;
  SystemTime expires_at;
  KnowledgeUser user;

  static constexpr auto json_fields() {
    using R = AuthSession;
    return record::describe<R>("struct AuthSession", Wording::Serde, record::required("access_token", &R::access_token),
                               record::required("refresh_token", &R::refresh_token),
                               record::required("expires_at", &R::expires_at).write_with(&write_date_time),
                               record::required("user", &R::user));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

struct AuthState {
  std::optional<AuthSession> session;
  std::optional<Organization> current_org;
  std::optional<UserRole> role;

  static constexpr auto json_fields() {
    using R = AuthState;
    return record::describe<R>("struct AuthState", Wording::Serde, record::nullable("session", &R::session),
                               record::nullable("current_org", &R::current_org),
                               record::nullable("role", &R::role).write_with(&write_user_role));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

// One stored entry.
struct KnowledgeEntry {
  std::string id;
  std::string organization_id;
  std::string title;
  std::string content;
  std::vector<std::string> tags;
  std::optional<std::string> source_session_id;
  std::string created_by;
  SystemTime created_at;
  SystemTime updated_at;
  bool is_stale = false;

  static constexpr auto json_fields() {
    using R = KnowledgeEntry;
    namespace r = record;
    return r::describe<R>(
        "struct KnowledgeEntry", Wording::Serde, r::required("id", &R::id),
        r::required("organization_id", &R::organization_id), r::required("title", &R::title),
        r::required("content", &R::content), r::required("tags", &R::tags),
        r::nullable("source_session_id", &R::source_session_id), r::required("created_by", &R::created_by),
        r::required("created_at", &R::created_at).write_with(&write_date_time),
        r::required("updated_at", &R::updated_at).write_with(&write_date_time), r::required("is_stale", &R::is_stale));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

// A person a document can be shared with.
struct ShareableUser {
  std::string user_id;
  std::string email;
  ShareRole role = ShareRole::Member;

  static constexpr auto json_fields() {
    using R = ShareableUser;
    return record::describe<R>(
               "struct ShareableUser", Wording::Serde, record::required("userId", &R::user_id),
               record::required("email", &R::email),
               record::required("role", &R::role).read_with(&read_share_role).write_with(&write_share_role))
        .or_array(Arity::Exact);
  }
  static Result<ShareableUser, JsonError> read(const Json& value) { return record::read<ShareableUser>(value); }
  static Result<std::vector<ShareableUser>, JsonError> read_list_bytes(const std::vector<std::uint8_t>& bytes);
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const ShareableUser&) const = default;
};

using documents::DocumentCursor;

// A cursor from JSON text; null reads as none.
Result<std::optional<DocumentCursor>, JsonError> read_optional_cursor_text(std::string_view text);

// One page of a document listing.
struct ListDocumentsResponse {
  std::vector<KnowledgeDocument> documents;
  bool has_more = false;
  std::optional<DocumentCursor> next_cursor;
  std::optional<std::int64_t> total;

  static constexpr auto json_fields() {
    using R = ListDocumentsResponse;
    return record::describe<R>("struct ListDocumentsResponse", Wording::Serde,
                               record::required("documents", &R::documents), record::required("hasMore", &R::has_more),
                               record::nullable("nextCursor", &R::next_cursor), record::nullable("total", &R::total))
        .or_array(Arity::Exact);
  }
  static Result<ListDocumentsResponse, JsonError> read(const Json& value) {
    return record::read<ListDocumentsResponse>(value);
  }
  static Result<ListDocumentsResponse, JsonError> read_text(std::string_view text);
  OrderedJson to_json() const { return record::write(*this); }
};

} // namespace corvella::knowledge
