#pragma once

// FakeWebPlatform: the product's web platform as tests see it, on FakeHttpServer. Its chat endpoint
// "POST /api/chat/stream" answers as the test sets it: a recorded event transcript replayed as a chunked
// server-sent event body split at chosen points, an error status, or no answer at all.
//
// Its notes service under ".../api/notes" (below any path prefix, so a web platform URL with a path
// can be tested) keeps notes in memory: list pages per organisation with opaque cursors holding '+', '/'
// and '=', search by a text in title or content, create (201), read, update with a revision check (409
// on a stale one) and delete; a missing note is 404 {"error":"not_found"} and a request without a
// bearer token 401. A test may instead have every notes request answered as it chooses, or not at all.
//
// Its chat endpoint can also answer each request on its own (script_chat): the test picks a reply from
// the request's body, e.g. by its session or by how many calls came before, so a whole multi-round turn
// is scripted.
//
// Its session titles "POST /api/chat/sessions/{id}/title" answer as the test sets them; until then 503.
//
// Its invitations (below any path prefix too) keep open invitations in memory, each addressed to an
// e-mail address: "POST .../api/organizations/{id}/invites" {email, role} creates one (201
// {"success":true,"email_sent":true}; 409 {"error":"already_invited"} when that address already has one
// from the organisation; 400 without a text email and role), "GET .../api/invites/me" lists those
// addressed to the caller, "POST .../api/invites/accept" {token} removes the caller's invitation of that
// token (200 {"success":true,"organizationId":...}) and "POST .../api/invites/decline" {inviteId} removes
// it (204, empty body). The caller is the "email" claim of the bearer token (an unsigned JWT as the fake
// backend issues them); without one the answer is 401. An invitation that is not the caller's, or not
// there, is 404 {"error":"invite_not_found"}. A test may instead have every invitation request answered
// by a handler of its own (a status, a slow or a stalled answer).
//
// Its tool execution "POST /api/tools/execute" (the knowledge tool's pass-through) answers as the test
// sets it, or not at all; until then 503.
//
// Its form parse: the ticket route "POST /api/forms/parse-ticket" and an upload address "POST
// /parse/upload" (the address a ticket names, see upload_url) answer as the test sets them; until then
// 503 with no code.
//
// Its knowledge document API "/api/knowledge/documents" keeps documents in memory (each a JSON object
// as the API answers it, camelCase keys), newest "updatedAt" first, then by id: "GET ?organizationId="
// or "?sessionId=" (its "sourceSessionId") pages with "scope" ("mine": the caller's own, "isOwner"
// true; "shared": the others; anything else: all), "limit" (default 50) and the cursor "before" /
// "beforeId" (both or neither, else 400), answered {"documents","hasMore","nextCursor","total"}; "POST
// /search" {organizationId, q, scope?, limit?, cursor?} the same over the documents whose title or
// content holds q; "GET /{id}" {"document"}; "PATCH /{id}" with "title", "content", "tags",
// "content_format" {"document"}; "PATCH /{id}/share" {sharedWithRoles, sharedWithUsers} 204 (the
// document is then shared when either list holds something); "GET /{id}/shareable-users" {"users"};
// "DELETE /{id}" 204. The id is one raw path segment, percent-decoded; an unknown one is 404
// {"error":"not_found"}, a request without a bearer token 401. A test may instead have every request
// of this API answered by a handler of its own.
//
// Its knowledge files (fake_web_platform_files.cpp): "POST /api/knowledge/pdf" answers as the test sets
// it (until then 503); "POST /api/knowledge/upload" takes a multipart "file" and "organizationId",
// keeps what arrived (uploads()) and answers 200 {"entry":{...}} describing the new document (401
// without a bearer token, 400 without both parts); "POST /api/knowledge/documents/{id}/refresh-url"
// and "GET /api/knowledge/documents/{id}/download" answer for the stored files (put_stored_file) with a
// signed storage link, 404 {"error":"not_found"} for an unknown id; the storage route
// "GET /storage/v1/object/sign/knowledge/{id}" serves a stored file's bytes when the link's token is
// given (400 without it, 404 for an unknown file). Each can instead be answered by a handler of the
// test's own.
//
//   FakeWebPlatform web;
//   web.replay_chat(FakeWebPlatform::load_transcript("plain_text.sse"), FakeWebPlatform::every(7));
//   WebChatSettings settings{web.base_url(), token_provider};
//   ...
//   auto body = web.chat_requests().at(0).body;

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_http_server.hpp"
#include "util/json.hpp"

namespace corvella::testing {

class FakeWebPlatform {
 public:
  // How a transcript is cut into chunks: the byte offsets at which it is split.
  using Chunking = std::function<std::vector<size_t>(std::string_view body)>;

  FakeWebPlatform();

  // The paths of the knowledge document API, matched on the decoded path (an id may hold "/"); the
  // file routes below a document ("/download", "/refresh-url") are not part of it.
  static constexpr const char* kKnowledgeDocumentsRoute =
      "^/api/knowledge/documents(?!/[^/]+/(download|refresh-url)$)(/.*)?$";

  std::string base_url() const { return server_.base_url(); }
  FakeHttpServer& server() { return server_; }

  // Replays `body` split by `chunking` (one chunk when none), with `pause_between` between the chunks.
  // With stall_after the stream then stays open without sending anything until the server stops.
  // With a gate, each piece after the first waits for the test's release (FakeHttpServer::release).
  void replay_chat(std::string body, Chunking chunking = {}, bool stall_after = false,
                   std::chrono::milliseconds pause_between = std::chrono::milliseconds(0),
                   std::shared_ptr<FakeHttpServer::PieceGate> gate = nullptr);
  // Answers every chat request with this status and body.
  void answer_chat(int status, std::string body, std::string content_type = "text/plain");
  // Accepts the chat request and never answers.
  void stall_chat();

  std::vector<RecordedRequest> chat_requests() const;

  // One answer of the chat endpoint: a status other than 200 is sent with `body` as plain text; 200
  // replays `body` as one server-sent event chunk, then, with stall_after, keeps the stream open without
  // sending anything until the server stops.
  struct ChatReply {
    std::string body;
    bool stall_after = false;
    int status = 200;
  };
  // Every chat request is answered with what `choose` picks for its JSON body (null when not JSON).
  // `choose` runs on the server's threads, one call per request.
  void script_chat(std::function<ChatReply(const Json& request_body)> choose);

  // Every title request gets this answer.
  void answer_titles(int status, std::string body, std::string content_type = "application/json");
  // Requests whose path is a session's title path, in arrival order.
  std::vector<RecordedRequest> title_requests() const;

  // A note as the fake's notes service keeps it (its JSON form is the service's Note record).
  struct StoredNote {
    std::string id;
    std::string organization_id;
    std::string title;
    std::string content_html;
    long long revision = 1;
    std::string created_at;
    std::string updated_at;
  };
  void put_note(StoredNote note);
  std::vector<StoredNote> notes() const;
  // Entries per list or search page (default 50).
  void set_notes_page_size(size_t size);
  // Every notes request gets this answer instead of the service's own (the request is still recorded).
  void answer_notes(int status, std::string body, std::string content_type = "application/json");
  // Every notes request is held until the server stops.
  void stall_notes();
  // The service answers for itself again.
  void serve_notes();
  // Requests whose path holds "/api/notes", in arrival order.
  std::vector<RecordedRequest> notes_requests() const;
  // Documents, images and recordings: a test routes the API paths it needs on server() and reads back
  // the requests that reached one area of the API, e.g. "/api/knowledge/documents".
  std::vector<RecordedRequest> requests_under(std::string_view path_prefix) const;

  // The knowledge document API (see above). A document replaces a kept one of the same "id".
  void put_knowledge_document(Json document);
  std::vector<Json> knowledge_documents() const;
  // The answer of "GET /{id}/shareable-users" for this document (a JSON array), {"users":[]} until set.
  void put_shareable_users(const std::string& document_id, Json users);
  // Every request of the knowledge document API is answered by `handler` instead (still recorded).
  void answer_knowledge_documents_with(FakeHttpServer::Handler handler);
  void answer_knowledge_documents(int status, std::string body, std::string content_type = "application/json");
  // The API answers for itself again.
  void serve_knowledge_documents();
  // Requests to the knowledge document API, in arrival order.
  std::vector<RecordedRequest> knowledge_document_requests() const;

  // An open invitation as the fake keeps it (`email`: the invited address).
  struct StoredInvite {
    std::string id;
    std::string organization_id;
    std::string organization_name;
    std::string role;
    std::string email;
    std::string invited_by_email;
    std::optional<std::string> invited_by_name;
    std::string expires_at;
    std::string token;
  };
  void put_invite(StoredInvite invite);
  std::vector<StoredInvite> invites() const;
  // Every invitation request is answered by `handler` instead of the service (the request is still
  // recorded), e.g. FakeHttpServer::respond(...), server().stall() or server().pieces(...).
  void answer_invites_with(FakeHttpServer::Handler handler);
  void answer_invites(int status, std::string body, std::string content_type = "application/json");
  // The service answers for itself again.
  void serve_invites();
  // Requests to the invitation paths, in arrival order.
  std::vector<RecordedRequest> invite_requests() const;

  // Every tool-execution request gets this answer.
  void answer_tools(int status, std::string body, std::string content_type = "application/json");
  // Every tool-execution request is held until the server stops.
  void stall_tools();
  std::vector<RecordedRequest> tools_requests() const;

  // Every parse-ticket request gets this answer.
  void answer_parse_ticket(int status, std::string body, std::string content_type = "application/json");
  // Every upload to the parse address gets this answer (or the handler's, e.g. a redirect).
  void answer_parse_upload(int status, std::string body, std::string content_type = "application/json");
  void answer_parse_upload_with(FakeHttpServer::Handler handler);
  // The upload address as a ticket names it, with a query that must never show in texts or logs.
  std::string upload_url() const { return server_.url("/parse/upload?sig=s3cr3t-signature"); }
  // A 200 ticket for upload_url() and this upload token.
  static std::string ticket_for(const std::string& upload_url, const std::string& token);
  std::vector<RecordedRequest> parse_ticket_requests() const;
  std::vector<RecordedRequest> parse_upload_requests() const;

  // ---- Knowledge files ----
  // A file as the fake's storage keeps it: its document id, the name the download suggests (none: the
  // answer has no "filename") and its bytes.
  struct StoredFile {
    std::string document_id;
    std::optional<std::string> filename;
    std::string bytes;
  };
  void put_stored_file(StoredFile file);
  // The signed link of a stored file as the web platform hands it out; its query is the access grant.
  std::string storage_link(std::string_view document_id) const;
  // One upload as it arrived: the "file" part's name (the form escapes of '"', CR and LF undone, as a
  // browser-facing server reads them), its content type and bytes, and the "organizationId" part.
  struct ReceivedUpload {
    std::string file_name;
    std::string content_type;
    std::string bytes;
    std::string organization_id;
    std::vector<std::string> part_names;
  };
  std::vector<ReceivedUpload> uploads() const;
  void answer_pdf_with(FakeHttpServer::Handler handler);
  void answer_upload_with(FakeHttpServer::Handler handler);
  // The service's work on a received upload takes this long: it stores the file at once (uploads()
  // shows it), then answers after the wait (cut short when the server stops).
  void answer_uploads_after(std::chrono::milliseconds work);
  // The service stores every upload as usual (uploads() shows it), then this handler writes its answer
  // (one cut mid-body, one that trickles).
  void answer_stored_uploads_with(FakeHttpServer::Handler answer);
  void answer_refresh_url_with(FakeHttpServer::Handler handler);
  void answer_download_with(FakeHttpServer::Handler handler);
  void answer_storage_with(FakeHttpServer::Handler handler);
  std::vector<RecordedRequest> pdf_requests() const;
  std::vector<RecordedRequest> storage_requests() const;

  // The transcript file tests/fixtures/streams/<name>.
  static std::string load_transcript(std::string_view name);
  // Split every n bytes.
  static Chunking every(size_t n);
  // Split at fixed offsets.
  static Chunking at(std::vector<size_t> offsets);
  // Split right after the first byte of every two-byte UTF-8 character of `character` (e.g. "ä").
  static Chunking inside_each(std::string character);

 private:
  FakeHttpServer server_;
  void handle_notes(const httplib::Request& request, httplib::Response& response);
  void handle_invites(const httplib::Request& request, httplib::Response& response);
  void handle_knowledge_documents(const httplib::Request& request, httplib::Response& response);
  void route_knowledge_files();
  void handle_upload(const httplib::Request& request, httplib::Response& response);
  void handle_refresh_url(const httplib::Request& request, httplib::Response& response);
  void handle_download(const httplib::Request& request, httplib::Response& response);
  void handle_storage(const httplib::Request& request, httplib::Response& response);
  // A route handler that runs whatever handler `slot` holds when a request arrives.
  FakeHttpServer::Handler installed(const FakeHttpServer::Handler& slot);
  // Puts a handler in place under the lock (requests take it from there while the test changes it).
  void install(FakeHttpServer::Handler& slot, FakeHttpServer::Handler handler);

  mutable std::mutex mutex_;
  FakeHttpServer::Handler chat_;
  FakeHttpServer::Handler notes_override_;
  FakeHttpServer::Handler tools_;
  FakeHttpServer::Handler titles_;
  FakeHttpServer::Handler parse_ticket_;
  FakeHttpServer::Handler parse_upload_;
  FakeHttpServer::Handler invites_override_;
  FakeHttpServer::Handler knowledge_documents_override_;
  std::vector<Json> knowledge_documents_;
  std::map<std::string, Json> shareable_users_; // document id -> the "users" array
  std::vector<StoredInvite> invites_;
  FakeHttpServer::Handler pdf_;
  FakeHttpServer::Handler upload_override_;
  std::chrono::milliseconds upload_work_{0};
  FakeHttpServer::Handler stored_upload_answer_;
  FakeHttpServer::Handler refresh_url_override_;
  FakeHttpServer::Handler download_override_;
  FakeHttpServer::Handler storage_override_;
  std::vector<StoredFile> stored_files_;
  std::vector<ReceivedUpload> uploads_;
  long long invites_made_ = 0;
  std::vector<StoredNote> notes_;
  size_t notes_page_size_ = 50;
  long long notes_clock_ = 0;
};

} // namespace corvella::testing
