/*
 * Lists, reads, creates, updates, shares and deletes knowledge documents for the signed-in person.
 * Apart from creation, the operations call the web platform: they obtain a client, require a
 * token, build the request with web_request, send it through send_once and judge the status before
 * the body. Creation inserts a version row through the Supabase client instead. Sharing, the list
 * of shareable users and deletion each have a function that works on a given client and a
 * knowledge_ function that first obtains one from the sign-in.
 */
#include "knowledge/knowledge_documents.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "documents/document_requests.hpp"
#include "http/http.hpp"
#include "knowledge/knowledge_entries.hpp"
#include "organizations/organization.hpp"
#include "util/letter_case.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace corvella::knowledge {
namespace {

using supabase::SupabaseClient;
using Clock = std::chrono::steady_clock;

constexpr const char* kListTag = "[KNOWLEDGE-LIST]";
constexpr const char* kCreateTag = "[KNOWLEDGE_CREATE_DOCUMENT]";
constexpr const char* kSharingTag = "[KNOWLEDGE-DESKTOP]";

// A decoding failure of an answer body, as the HTTP client words it.
constexpr const char* kDecodingFailure = "error decoding response body";

AppError not_authenticated() {
  return AppError::supabase("Not authenticated");
}

// Taken from the steady clock, so a change of the system time cannot distort a duration; fractions
// of a millisecond are cut off.
std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// An id stays one path segment once encoded, but the empty one would address the collection and "."
// or ".." the collection or its parent once a server normalises the path: refused before anything
// is sent.
AppResult<void> check_document_id(std::string_view document_id) {
  if (document_id.empty() || document_id == "." || document_id == "..") {
    return fail(AppError::validation("Invalid document id: " + quoted_text(document_id)));
  }
  return {};
}

// A client that carries a token; nothing is sent without one.
AppResult<void> require_token(const SupabaseClient& client) {
  if (!client.access_token()) return fail(not_authenticated());
  return {};
}

// Dereferences the token without a test, so require_token must have passed for the same client
// beforehand.
HttpRequest web_request(const SupabaseClient& client, std::string method, std::string url) {
  HttpRequest request = client.request(std::move(method), std::move(url));
  request.headers.add("Authorization", "Bearer " + *client.access_token());
  return request;
}

// One request sent once. No answer is the HTTP failure converted as every one is; a body that broke
// off after the head arrived is reported beside the status, its text without the URL's query.
struct Answer {
  HttpResponse response;
  // Can be set beside a 2xx status, so a caller that needs the body tests this after ok() and
  // before parsing.
  std::optional<std::string> body_failure;
};

// Has three outcomes: a complete response of any status, a head whose body broke off, or an error
// when no head arrived. A 404 is therefore an Answer and not a failure here; the callers turn
// statuses into errors.
AppResult<Answer> send_once(const HttpRequest& request) {
  auto sent = http_perform(request);
  if (sent) return Answer{std::move(sent).value(), std::nullopt};
  // Status 0 means that no head arrived, so there is no status to pass on.
  if (sent.error().status == 0) return fail(AppError::from_backend_http(sent.error()));
  Answer broken;
  broken.response.status = sent.error().status;
  broken.body_failure = without_query(sent.error()).message;
  return broken;
}

// Line (from 1) and column of a byte offset as JSON readers name a fault: the column counts the bytes of
// its line up to and including the faulty one; at the end of the text, the bytes read on the last line.
std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t offset) {
  // Clamped so that an offset past the end counts as the end and the loop stays within the text.
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {line, offset - line_start + (offset < text.size() ? 1 : 0)};
}

std::string optional_number(std::optional<std::int32_t> value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

// A status without a known phrase gives an empty view, which would leave empty parentheses in the
// log line.
std::string reason_or_unknown(long status) {
  const std::string_view reason = http_reason_phrase(status);
  return reason.empty() ? std::string("Unknown") : std::string(reason);
}

// A time as the search window shows it: UTC with the numeric offset, never the letter Z.
std::string with_numeric_offset(SystemTime time) {
  std::string text = rfc3339_utc(time);
  if (text.ends_with('Z')) text.replace(text.size() - 1, 1, "+00:00");
  return text;
}

// Expects the caller to have accepted the status already. A broken-off body is reported with its
// transport failure before any parsing, since the parser would only complain about the cut text. A
// parse failure gets a fixed wording, without the parser's details.
AppResult<KnowledgeDocument> read_document_answer(const Answer& answer) {
  if (answer.body_failure) return fail(AppError::supabase("Invalid response: " + *answer.body_failure));
  auto read = read_json_text<documents::DocumentResponse<KnowledgeDocument>>(answer.response.body);
  if (!read) return fail(AppError::supabase(std::string("Invalid response: ") + kDecodingFailure));
  return std::move(read).value().document;
}

// The id of the person of the stored sign-in; Unauthorized when nobody is signed in.
AppResult<std::string> signed_in_user(const SignedInAccess& access) {
  // Two layers are told apart: TRY passes on a failed lookup as it is, while a lookup that
  // succeeds without an id means nobody is signed in.
  auto id = TRY(access.signed_in_user_id());
  if (!id) return fail(AppError::unauthorized());
  return std::move(*id);
}

// "Failed to ...: 404 Not Found".
AppError status_failure(std::string_view what, long status) {
  return AppError::supabase(fmt::format("{}: {}", what, status_with_reason(status)));
}

} // namespace

// Fetches one page of documents, either by a plain listing or by a search. document_list_request
// chooses between them and checks the query; this function sends what it chose and reads both
// kinds of answer in the same way.
AppResult<ListDocumentsResponse> knowledge_list_documents(const SignedInAccess& access,
                                                          const DocumentListQuery& query) {
  std::optional<DocumentCursor> cursor;
  // A cursor needs both the time and the id. With only one of them given, none is passed on and
  // the request is made as if neither were there.
  if (query.before && query.before_id) cursor = DocumentCursor{*query.before, *query.before_id};

  const SupabaseClient client = TRY(access.authenticated_client());
  TRY(require_token(client));
  const auto chosen = TRY(documents::document_list_request(client.web_url(), query.organization_id, query.scope,
                                                           query.limit, query.session_id, cursor, query.q));
  const bool search = chosen.kind == documents::DocumentListRequest::Kind::Search;
  const char* label = search ? "search" : "page";

  spdlog::info("{} {} (scope {}, limit {}, by session {}, cursor {})", kListTag, label, optional_text(query.scope),
               optional_number(query.limit), query.session_id.has_value(), cursor.has_value());
  HttpRequest request = web_request(client, search ? "POST" : "GET", chosen.url);
  // Only a search carries its parameters in a JSON body; a plain listing has everything in the
  // URL.
  if (search) {
    request.headers.add("Content-Type", "application/json");
    request.body = to_json_text(chosen.body);
  }
  const auto started = Clock::now();
  const Answer answer = TRY(send_once(request));
  const HttpResponse& response = answer.response;
  // The status is judged first, so a refusal whose body also broke off is reported as the HTTP
  // failure and not as a reading problem.
  if (!response.ok()) {
    spdlog::error("{} {} failed: HTTP {} after {}", kListTag, label, response.status, since(started));
    return fail(AppError::supabase(fmt::format("Failed to list documents: HTTP {}", response.status)));
  }
  if (answer.body_failure) return fail(AppError::supabase("Failed to read response: " + *answer.body_failure));

  auto page = ListDocumentsResponse::read_text(response.body);
  if (!page) {
    // A fault without a position is placed at the end of the text. The location goes into the
    // error, while the parser's message stays at debug level.
    const auto [line, column] = line_and_column(response.body, page.error().position.value_or(response.body.size()));
    spdlog::error("{} unreadable answer ({} bytes): line {} column {}", kListTag, response.body.size(), line, column);
    spdlog::debug("{} unreadable answer: {}", kListTag, page.error().message);
    return fail(AppError::supabase(fmt::format("Invalid documents response at line {} column {}", line, column)));
  }
  const auto scope = optional_text(query.scope);
  spdlog::info("{} {} answered: {} documents, {} bytes, {}", kListTag, label, page->documents.size(),
               response.body.size(), since(started));
  // A session wins over an organization when both are given, and with neither this extra line is
  // left out.
  if (query.session_id) {
    spdlog::info("Listed {} documents for session {} (scope: {})", page->documents.size(), *query.session_id, scope);
  } else if (query.organization_id) {
    spdlog::info("Listed {} documents for org {} (scope: {})", page->documents.size(), *query.organization_id, scope);
  }
  return std::move(page).value();
}

// The id is checked before the client is obtained, so an unusable one fails without touching the
// sign-in. A success is read as a document; any other status becomes an error that names it.
AppResult<KnowledgeDocument> knowledge_get_document(const SignedInAccess& access, const std::string& document_id) {
  TRY(check_document_id(document_id));
  const SupabaseClient client = TRY(access.authenticated_client());
  TRY(require_token(client));
  const std::string url = documents::document_url(client.web_url(), document_id);
  spdlog::info("[KNOWLEDGE] Getting document: id={}, url={}, has_token={}", document_id, url, true);

  const Answer answer = TRY(send_once(web_request(client, "GET", url)));
  const HttpResponse& response = answer.response;
  spdlog::info("[KNOWLEDGE] Response received: status={}, is_success={}", response.status, response.ok());
  if (response.ok()) {
    KnowledgeDocument document = TRY(read_document_answer(answer));
    const std::string title = escaped_text(document.title);
    spdlog::info("[KNOWLEDGE] Document retrieved successfully: id={}, title={}", document.id, title);
    spdlog::info("Retrieved document: {} ({})", title, document.id);
    return document;
  }

  // A body that broke off is replaced by a fixed text, so the length logged below is then that of
  // the replacement.
  const std::string body = answer.body_failure ? std::string("Unable to read response") : response.body;
  spdlog::error("[KNOWLEDGE] \u274c Get document failed:");
  spdlog::error("- Document ID: {}", document_id);
  spdlog::error("- HTTP Status: {} ({})", response.status, reason_or_unknown(response.status));
  // The body may echo the document: its length here, the text only at debug level.
  spdlog::error("- Error Body: {} bytes", body.size());
  spdlog::debug("- Error Body: {}", escaped_text(body));
  spdlog::error("- URL: {}", url);
  return fail(AppError::supabase(fmt::format("Failed to load document (HTTP {}): {}", response.status, body)));
}

// A document without an update time gets now, which the caller passes in so that all summaries of
// one list share the same moment. A time ending in T10:00:00Z is shown as T10:00:00+00:00.
KnowledgeDocumentSummary document_summary(const KnowledgeDocument& document, SystemTime now) {
  return KnowledgeDocumentSummary{document.id, document.title, with_numeric_offset(document.updated_at.value_or(now)),
                                  document.tags, document.content_preview};
}

// Resolves the default organization, then makes one listing with scope "all" and shortens each
// document to a summary. A failed lookup ends the call, whereas a lookup that finds no
// organization goes on with the member unset. Following pages are not fetched.
AppResult<std::vector<KnowledgeDocumentSummary>> list_documents_for_search(const SignedInAccess& access) {
  spdlog::info("[SEARCH] list_documents_for_search called");
  const auto organization_id = TRY(org::get_default_organization_id(access));
  spdlog::info("[SEARCH] Using organization: {}", optional_text(organization_id));

  DocumentListQuery query;
  query.organization_id = organization_id;
  query.scope = "all";
  const ListDocumentsResponse page = TRY(knowledge_list_documents(access, query));
  const SystemTime now = now_utc();
  std::vector<KnowledgeDocumentSummary> summaries;
  summaries.reserve(page.documents.size());
  for (const auto& document : page.documents) summaries.push_back(document_summary(document, now));
  spdlog::info("[SEARCH] Returning {} documents for search", summaries.size());
  return summaries;
}

// Inserts the first version row of a new document and returns the document's id. The user id is
// fetched first because the row needs it as its creator, so nothing is written when nobody is
// signed in.
AppResult<std::string> knowledge_create_document(const SignedInAccess& access, const std::string& title,
                                                 const std::string& organization_id, const std::string& content) {
  spdlog::info("{} Creating document - title: {}", kCreateTag, escaped_text(title));
  // Kept as a result and not unwrapped with TRY, so that the error can be logged before it is
  // returned; the client below is handled likewise.
  auto user_id = signed_in_user(access);
  if (!user_id) {
    spdlog::error("{} \u274c Failed to get user ID: {}", kCreateTag, user_id.error());
    return fail(std::move(user_id).error());
  }
  spdlog::info("{} \u2705 User ID obtained: {}", kCreateTag, *user_id);
  auto client = access.authenticated_client();
  if (!client) {
    spdlog::error("{} \u274c Failed to get authenticated client: {}", kCreateTag, client.error());
    return fail(std::move(client).error());
  }

  NewDocumentVersion row;
  row.content = content;
  row.content_format = "html";
  row.created_by = *user_id;
  // Generated here, so the id to return is known without reading it from the inserted row.
  row.document_id = uuid_v4();
  row.organization_id = organization_id;
  row.title = title;
  // The answered rows only tell that the insert went through.
  const auto inserted = client->from(std::string(kEntryVersionsTable)).insert<std::vector<Json>>(row);
  if (!inserted) {
    spdlog::error("{} \u274c Database insert failed: {}", kCreateTag, inserted.error());
    return fail(AppError::supabase("Failed to create knowledge document: " + inserted.error().message()));
  }
  spdlog::info("{} \u2705 Document created successfully", kCreateTag);
  return row.document_id;
}

// Sends only what build_update_body makes of the optional members, as a PATCH, and returns the
// document as the platform answers it. The id, the token and the body are all settled before the
// request goes out, so a refusal by any of them leaves the document untouched.
AppResult<KnowledgeDocument> knowledge_update_document(const SignedInAccess& access, const DocumentUpdate& update) {
  TRY(check_document_id(update.document_id));
  const SupabaseClient client = TRY(access.authenticated_client());
  // The fallback exists in log lines only; no format is sent unless one was given.
  const std::string format = update.content_format.value_or("html");
  spdlog::debug("Updating document: id={}, has_title={}, has_content={}, has_tags={}, format={}", update.document_id,
                update.title.has_value(), update.content.has_value(), update.tags.has_value(), format);
  TRY(require_token(client));

  const std::string url = documents::document_url(client.web_url(), update.document_id);
  const Json body = TRY(documents::build_update_body(update.title, update.content, update.tags, update.content_format));
  // Only the names of the members are collected for the log, as their values hold the document's
  // text.
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  spdlog::debug("Update URL: {}, body keys: [{}]", url, fmt::join(keys, ", "));

  HttpRequest request = web_request(client, "PATCH", url);
  request.headers.add("Content-Type", "application/json");
  request.body = to_json_text(body);
  const Answer answer = TRY(send_once(request));
  if (!answer.response.ok()) {
    spdlog::error("Update document failed: id={}, status={}", update.document_id, answer.response.status);
    // The error names the status alone; the answer's body is neither logged nor passed on.
    return fail(status_failure("Failed to update document", answer.response.status));
  }
  KnowledgeDocument document = TRY(read_document_answer(answer));
  spdlog::info("Updated document: {} ({}) with format: {}", escaped_text(document.title), document.id, format);
  return document;
}

// Case does not matter, order and duplicates are kept, and unknown names are left out with a
// warning. "Owner", "guest", "MEMBER" gives Owner and Member, so the result can be shorter than
// the input or empty.
std::vector<ShareRole> parse_share_roles(const std::vector<std::string>& texts) {
  std::vector<ShareRole> roles;
  roles.reserve(texts.size());
  for (const auto& text : texts) {
    const std::string lowered = to_lower_unicode(text);
    if (lowered == "owner") {
      roles.push_back(ShareRole::Owner);
    } else if (lowered == "admin") {
      roles.push_back(ShareRole::Admin);
    } else if (lowered == "member") {
      roles.push_back(ShareRole::Member);
    } else {
      spdlog::warn("[PRIVACY_DEBUG] \u26a0\ufe0f Unknown role: {}", escaped_text(text));
    }
  }
  return roles;
}

// Sends the roles and users as one PATCH to the document's share address. Only the status decides
// the outcome: the answer's body is not read, so one that broke off after a 2xx head still counts
// as success.
AppResult<void> update_knowledge_sharing(const SupabaseClient& client, std::string_view document_id,
                                         const std::vector<ShareRole>& roles, const std::vector<std::string>& users) {
  const auto started = Clock::now();
  TRY(check_document_id(document_id));
  TRY(require_token(client));
  // The same id goes into the X-Request-ID header and the log lines, so one call can be followed
  // through both.
  const std::string request_id = uuid_v4();
  const std::string roles_text = to_json_text(write_share_roles(roles));
  spdlog::info("{} Starting PATCH to /api/knowledge/documents/{}/share (request_id={}, roles={})", kSharingTag,
               document_id, request_id, roles_text);

  // Both lists are put in whether or not they hold anything; without users the member is sent as
  // an empty array and is not left out.
  OrderedJson body = OrderedJson::object();
  body["sharedWithRoles"] = write_share_roles(roles);
  body["sharedWithUsers"] = users;
  HttpRequest request = web_request(client, "PATCH", documents::document_url(client.web_url(), document_id) + "/share");
  request.headers.add("Content-Type", "application/json");
  request.headers.add("X-Request-ID", request_id);
  request.body = to_json_text(body);
  // A second start time separates the request itself from the total, which also covers the checks
  // and the building of the body.
  const auto sending = Clock::now();
  const Answer answer = TRY(send_once(request));
  const auto request_duration = since(sending).count();
  const long status = answer.response.status;
  spdlog::info("{} PATCH response received: request_id={}, id={}, status={}, request_duration_ms={}", kSharingTag,
               request_id, document_id, status, request_duration);
  if (!answer.response.ok()) {
    spdlog::error("{} Update sharing failed: request_id={}, id={}, status={}, total_duration_ms={}", kSharingTag,
                  request_id, document_id, status, since(started).count());
    return fail(status_failure("Failed to update sharing", status));
  }
  spdlog::info("{} Update sharing completed: request_id={}, id={}, total_duration_ms={}, request_duration_ms={}",
               kSharingTag, request_id, document_id, since(started).count(), request_duration);
  return {};
}

// Asks the platform whom the document can be shared with and unwraps the users from the answer.
// Status, broken-off body and unreadable JSON are tested in that order, each with its own error
// text.
AppResult<std::vector<ShareableUser>> get_shareable_users(const SupabaseClient& client, std::string_view document_id) {
  TRY(check_document_id(document_id));
  TRY(require_token(client));
  const Answer answer =
      TRY(send_once(web_request(client, "GET", documents::shareable_users_url(client.web_url(), document_id))));
  if (!answer.response.ok()) {
    spdlog::error("Get shareable users failed: id={}, status={}", document_id, answer.response.status);
    return fail(status_failure("Failed to get shareable users", answer.response.status));
  }
  if (answer.body_failure) return fail(AppError::supabase("Invalid response: " + *answer.body_failure));
  auto read = read_json_text<documents::Response<ShareableUser>>(answer.response.body);
  if (!read) {
    // The parser's message goes to the debug log only; the caller gets the fixed decoding text.
    spdlog::debug("Shareable users answer unreadable: {}", read.error().message);
    return fail(AppError::supabase(std::string("Invalid response: ") + kDecodingFailure));
  }
  return std::move(read).value().users;
}

// A 2xx status is all that is needed, so an empty or broken-off body after it still means deleted.
// Any other status, a 404 for an already missing document included, is an error.
AppResult<void> delete_knowledge_document(const SupabaseClient& client, std::string_view document_id) {
  TRY(check_document_id(document_id));
  TRY(require_token(client));
  const Answer answer =
      TRY(send_once(web_request(client, "DELETE", documents::document_url(client.web_url(), document_id))));
  if (!answer.response.ok()) {
    spdlog::error("Delete document failed: id={}, status={}", document_id, answer.response.status);
    return fail(status_failure("Failed to delete document", answer.response.status));
  }
  return {};
}

// Takes the roles as text and converts them before handing over to update_knowledge_sharing.
// Unknown names do not stop the call; the request goes out with the roles that were recognised.
AppResult<void> knowledge_update_sharing(const SignedInAccess& access, const std::string& document_id,
                                         const std::vector<std::string>& roles, const std::vector<std::string>& users) {
  // The inner function repeats this check for callers that bring their own client; here it comes
  // early, so that a bad id fails before a client is obtained.
  TRY(check_document_id(document_id));
  auto client = access.authenticated_client();
  if (!client) {
    spdlog::error("{} Update sharing: no authenticated client: {}", kSharingTag, client.error());
    return fail(std::move(client).error());
  }
  return update_knowledge_sharing(*client, document_id, parse_share_roles(roles), users);
}

// Adds the signed-in client to get_shareable_users and logs how many users came back, not who they
// are.
AppResult<std::vector<ShareableUser>> knowledge_get_shareable_users(const SignedInAccess& access,
                                                                    const std::string& document_id) {
  TRY(check_document_id(document_id));
  const SupabaseClient client = TRY(access.authenticated_client());
  auto users = TRY(get_shareable_users(client, document_id));
  spdlog::info("Retrieved {} shareable users for document {}", users.size(), document_id);
  return users;
}

// Obtains the client and leaves the request to delete_knowledge_document. TRY returns on any
// failure, so the log line below is written only after the platform has accepted the deletion.
AppResult<void> knowledge_delete_document(const SignedInAccess& access, const std::string& document_id) {
  TRY(check_document_id(document_id));
  const SupabaseClient client = TRY(access.authenticated_client());
  TRY(delete_knowledge_document(client, document_id));
  spdlog::info("Deleted document: {}", document_id);
  return {};
}

} // namespace corvella::knowledge
