/*
 * Plays the web platform for tests, with routes that are all set up in the constructor. Chat,
 * tools, titles and form parsing each run a replaceable handler from a slot, while notes and
 * invitations are small in-memory services that let an override handler go first. Tests change
 * slots and stored records from their own thread while requests arrive on the server's, so both
 * are guarded by mutex_; replaceable handlers are copied under it and run after it is released.
 * The request getters filter the server's log by path, and the static helpers at the end load
 * transcripts and choose where a body is cut.
 */
#include "fakes/fake_web_platform.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "util/encoding.hpp"

namespace corvella::testing {

// Each slot gets its 503 answer before its route is added, and the server starts last, so no
// request can meet an empty slot or a missing route.
FakeWebPlatform::FakeWebPlatform() {
  chat_ = FakeHttpServer::respond(503, "no chat answer set");
  server_.route("POST", "/api/chat/stream", installed(chat_));
  tools_ = FakeHttpServer::respond(503, "no tools answer set");
  server_.route("POST", "/api/tools/execute", installed(tools_));
  titles_ = FakeHttpServer::respond(503, "no title answer set");
  server_.route("POST", "^/api/chat/sessions/[^/]+/title$", installed(titles_));
  parse_ticket_ = FakeHttpServer::respond(503, "no ticket answer set");
  server_.route("POST", "/api/forms/parse-ticket", installed(parse_ticket_));
  parse_upload_ = FakeHttpServer::respond(503, "no upload answer set");
  server_.route("POST", "/parse/upload", installed(parse_upload_));
  // The leading ".*" admits a path prefix before "/api/notes". Methods are not narrowed here
  // because the handler answers 405 itself.
  server_.route("*", "^.*/api/notes(/.*)?$", [this](const httplib::Request& request, httplib::Response& response) {
    handle_notes(request, response);
  });
  server_.route(
      "*", "^.*/api/(organizations/.+/invites|invites/(me|accept|decline))$",
      [this](const httplib::Request& request, httplib::Response& response) { handle_invites(request, response); });
  server_.route("*", kKnowledgeDocumentsRoute, [this](const httplib::Request& request, httplib::Response& response) {
    handle_knowledge_documents(request, response);
  });
  server_.start();
}

void FakeWebPlatform::replay_chat(std::string body, Chunking chunking, bool stall_after,
                                  std::chrono::milliseconds pause_between,
                                  std::shared_ptr<FakeHttpServer::PieceGate> gate) {
  if (body.empty() && !stall_after) {
    // An empty chunk would end the chunked body early; an empty answer is simply an empty body.
    answer_chat(200, "", "text/event-stream");
    return;
  }
  // The cut points are worked out once, at the time of the call. Without a chunking the list is
  // empty and the body goes out as one piece.
  std::vector<size_t> offsets = chunking ? chunking(body) : std::vector<size_t>{};
  install(chat_, server_.sse_chunks(FakeHttpServer::split_at(body, std::move(offsets)), stall_after, pause_between,
                                    std::move(gate)));
}

void FakeWebPlatform::answer_chat(int status, std::string body, std::string content_type) {
  install(chat_, FakeHttpServer::respond(status, std::move(body), std::move(content_type)));
}

void FakeWebPlatform::stall_chat() {
  install(chat_, server_.stall());
}

// `choose` runs without mutex_ held, so it may call this object's other methods. The handler is
// copied for each request, so anything `choose` counts or remembers between calls belongs outside
// it, captured by reference or shared pointer, and needs its own guard if requests overlap.
void FakeWebPlatform::script_chat(std::function<ChatReply(const Json& request_body)> choose) {
  install(chat_, [this, choose = std::move(choose)](const httplib::Request& request, httplib::Response& response) {
    auto body = parse_json(request.body);
    const ChatReply reply = choose(body ? body.value() : Json());
    if (reply.status != 200) {
      FakeHttpServer::respond(reply.status, reply.body)(request, response);
    } else if (reply.body.empty() && !reply.stall_after) {
      // As in replay_chat, an empty chunk would end the chunked body, so an empty reply is sent as
      // a plain empty body. With stall_after it goes to the stream below, which has to stay open.
      FakeHttpServer::respond(200, "", "text/event-stream")(request, response);
    } else {
      server_.sse_chunks({reply.body}, reply.stall_after, std::chrono::milliseconds(0))(request, response);
    }
  });
}

void FakeWebPlatform::answer_titles(int status, std::string body, std::string content_type) {
  install(titles_, FakeHttpServer::respond(status, std::move(body), std::move(content_type)));
}

std::vector<RecordedRequest> FakeWebPlatform::title_requests() const {
  std::vector<RecordedRequest> out;
  for (auto& request : server_.requests()) {
    // Looser than the route, which takes a single segment as the session id:
    // "/api/chat/sessions/a/b/title" would pass this test as well.
    if (request.path.starts_with("/api/chat/sessions/") && request.path.ends_with("/title"))
      out.push_back(std::move(request));
  }
  return out;
}

void FakeWebPlatform::answer_tools(int status, std::string body, std::string content_type) {
  install(tools_, FakeHttpServer::respond(status, std::move(body), std::move(content_type)));
}

void FakeWebPlatform::stall_tools() {
  install(tools_, server_.stall());
}

std::vector<RecordedRequest> FakeWebPlatform::tools_requests() const {
  std::vector<RecordedRequest> out;
  for (auto& request : server_.requests()) {
    if (request.path == "/api/tools/execute") out.push_back(std::move(request));
  }
  return out;
}

void FakeWebPlatform::answer_parse_ticket(int status, std::string body, std::string content_type) {
  install(parse_ticket_, FakeHttpServer::respond(status, std::move(body), std::move(content_type)));
}

void FakeWebPlatform::answer_parse_upload(int status, std::string body, std::string content_type) {
  install(parse_upload_, FakeHttpServer::respond(status, std::move(body), std::move(content_type)));
}

void FakeWebPlatform::answer_parse_upload_with(FakeHttpServer::Handler handler) {
  install(parse_upload_, std::move(handler));
}

// Going through Json escapes quotes and backslashes in the token or address, so the ticket stays
// valid JSON.
std::string FakeWebPlatform::ticket_for(const std::string& upload_url, const std::string& token) {
  return Json{{"upload_url", upload_url}, {"token", token}}.dump();
}

std::vector<RecordedRequest> FakeWebPlatform::parse_ticket_requests() const {
  std::vector<RecordedRequest> out;
  for (auto& request : server_.requests()) {
    if (request.path == "/api/forms/parse-ticket") out.push_back(std::move(request));
  }
  return out;
}

std::vector<RecordedRequest> FakeWebPlatform::parse_upload_requests() const {
  std::vector<RecordedRequest> out;
  for (auto& request : server_.requests()) {
    // An exact comparison, which relies on `path` being without the query that upload_url()
    // appends.
    if (request.path == "/parse/upload") out.push_back(std::move(request));
  }
  return out;
}

// The slot is captured by reference, so it has to be a member that lives as long as the routes.
// The handler is looked up per request, which lets a test change the answer after the route was
// added.
FakeHttpServer::Handler FakeWebPlatform::installed(const FakeHttpServer::Handler& slot) {
  return [this, &slot](const httplib::Request& request, httplib::Response& response) {
    FakeHttpServer::Handler handler;
    {
      std::lock_guard lock(mutex_);
      // Copied so that it can run unlocked: a stalled handler would otherwise block install() and
      // every other user of mutex_.
      handler = slot;
    }
    handler(request, response);
  };
}

// A request that has already copied its handler finishes with the old one; the next request sees
// the new one. Slots served through installed() are called unchecked and must not be emptied. The
// override slots may be, since their handlers test for null first.
void FakeWebPlatform::install(FakeHttpServer::Handler& slot, FakeHttpServer::Handler handler) {
  std::lock_guard lock(mutex_);
  slot = std::move(handler);
}

std::vector<RecordedRequest> FakeWebPlatform::chat_requests() const {
  std::vector<RecordedRequest> out;
  for (auto& request : server_.requests()) {
    if (request.path == "/api/chat/stream") out.push_back(std::move(request));
  }
  return out;
}

namespace {

using NoteJson = nlohmann::ordered_json;

// The ordered JSON type keeps the keys in the order written here instead of sorting them.
NoteJson note_json(const FakeWebPlatform::StoredNote& note) {
  return NoteJson{{"id", note.id},
                  {"organizationId", note.organization_id},
                  {"title", note.title},
                  {"contentHtml", note.content_html},
                  {"revision", note.revision},
                  {"createdAt", note.created_at},
                  {"updatedAt", note.updated_at}};
}

void answer_json(httplib::Response& response, int status, const NoteJson& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

void not_found(httplib::Response& response) {
  answer_json(response, 404, NoteJson{{"error", "not_found"}});
}

// Opaque to the client, and full of the characters an encoding could spoil.
std::string cursor_of(size_t offset) {
  // Offset 50 becomes "n+/=50==".
  return "n+/=" + std::to_string(offset) + "==";
}

std::optional<size_t> offset_of(const std::string& cursor) {
  // Seven characters is the shortest valid form: four of prefix, one digit and two of suffix. For
  // "n+/=50==" the substr below takes 8 - 6 = 2 characters from position 4, which gives "50".
  if (cursor.rfind("n+/=", 0) != 0 || cursor.size() < 7 || !cursor.ends_with("==")) return std::nullopt;
  try {
    return std::stoul(cursor.substr(4, cursor.size() - 6));
  } catch (const std::exception&) {
    // Text without a leading number, or a number too large, makes stoul throw and is treated as a
    // bad cursor.
    return std::nullopt;
  }
}

} // namespace

// A note with a known id replaces the kept one and moves to the end, which is also its new place
// in list pages.
void FakeWebPlatform::put_note(StoredNote note) {
  std::lock_guard lock(mutex_);
  std::erase_if(notes_, [&](const StoredNote& kept) { return kept.id == note.id; });
  notes_.push_back(std::move(note));
}

std::vector<FakeWebPlatform::StoredNote> FakeWebPlatform::notes() const {
  std::lock_guard lock(mutex_);
  return notes_;
}

void FakeWebPlatform::set_notes_page_size(size_t size) {
  std::lock_guard lock(mutex_);
  // Cursors hold an offset, not a page number, so a cursor given out earlier still continues at
  // the same place after the size changes.
  notes_page_size_ = size;
}

void FakeWebPlatform::answer_notes(int status, std::string body, std::string content_type) {
  install(notes_override_, FakeHttpServer::respond(status, std::move(body), std::move(content_type)));
}

void FakeWebPlatform::stall_notes() {
  install(notes_override_, server_.stall());
}

void FakeWebPlatform::serve_notes() {
  // An empty override makes handle_notes() fall through to the stored notes.
  install(notes_override_, nullptr);
}

std::vector<RecordedRequest> FakeWebPlatform::notes_requests() const {
  std::vector<RecordedRequest> out;
  for (auto& request : server_.requests()) {
    // Searched anywhere in the path, because the service may sit below a path prefix.
    if (request.path.find("/api/notes") != std::string::npos) out.push_back(std::move(request));
  }
  return out;
}

// The checks run in a fixed order: override, bearer token (401), body (400), and then the
// operation chosen by the rest of the path and the method.
void FakeWebPlatform::handle_notes(const httplib::Request& request, httplib::Response& response) {
  FakeHttpServer::Handler override_handler;
  {
    std::lock_guard lock(mutex_);
    override_handler = notes_override_;
  }
  // Runs before the token check and without the lock, so an override also answers unauthorised
  // requests and may stall.
  if (override_handler) return override_handler(request, response);

  const auto bearer = request.get_header_value("Authorization");
  // "Bearer " is 7 characters long, so a header of exactly that size has no token. Any other token
  // is accepted.
  if (bearer.rfind("Bearer ", 0) != 0 || bearer.size() == 7) {
    return answer_json(response, 401, NoteJson{{"error", "unauthorized"}});
  }
  // 10 is the length of "/api/notes": "/app/api/notes/n1" leaves "/n1", and the collection itself
  // leaves an empty string.
  const std::string rest = request.path.substr(request.path.find("/api/notes") + 10);
  nlohmann::json body;
  if (!request.body.empty()) {
    // The false turns exceptions off, so bad JSON comes back as a discarded value and is answered
    // with 400.
    body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return answer_json(response, 400, NoteJson{{"error", "bad_body"}});
  }

  // Held to the end of the request, so that a check and the change that follows it are one step.
  // The lambdas below use notes_ and notes_clock_ under this lock; calling put_note() or notes()
  // from here would deadlock.
  std::lock_guard lock(mutex_);
  const auto find = [&](const std::string& id) {
    return std::find_if(notes_.begin(), notes_.end(), [&](const StoredNote& note) { return note.id == id; });
  };
  // Serves both list and search; a list is a search with an empty query. Offsets count the
  // matching notes, not the stored ones. With 120 matches and a page size of 50, the pages start
  // at 0, 50 and 100, and the last has no cursor because 150 < 120 is false.
  const auto page = [&](const std::string& organization, const std::string& query,
                        const std::optional<std::string>& cursor) {
    size_t offset = 0;
    if (cursor) {
      const auto at = offset_of(*cursor);
      if (!at) return answer_json(response, 400, NoteJson{{"error", "bad_cursor"}});
      offset = *at;
    }
    std::vector<const StoredNote*> matching;
    for (const auto& note : notes_) {
      if (note.organization_id != organization) continue;
      // A case-sensitive search for the text as it stands, which also finds it inside the HTML
      // markup.
      if (!query.empty() && note.title.find(query) == std::string::npos &&
          note.content_html.find(query) == std::string::npos)
        continue;
      matching.push_back(&note);
    }
    NoteJson entries = NoteJson::array();
    // An offset beyond the matches gives an empty page with status 200, not an error.
    for (size_t i = offset; i < matching.size() && i < offset + notes_page_size_; ++i) {
      entries.push_back(NoteJson{{"id", matching[i]->id},
                                 {"title", matching[i]->title},
                                 {"preview", matching[i]->content_html.substr(0, 40)},
                                 {"updatedAt", matching[i]->updated_at}});
    }
    NoteJson out{{"notes", entries}};
    if (offset + notes_page_size_ < matching.size()) out["nextCursor"] = cursor_of(offset + notes_page_size_);
    answer_json(response, 200, out);
  };
  // A made-up clock that keeps timestamps repeatable. The first call counts to 1 and gives second
  // 11. The seconds stay between 10 and 59, so they always have two digits, and they start again
  // at 10 on the 50th call.
  const auto now = [&] { return "2026-12-18T09:00:" + std::to_string(10 + (++notes_clock_ % 50)) + ".000Z"; };

  if (rest.empty() && request.method == "GET") {
    const auto cursor = request.has_param("cursor") ? std::optional(request.get_param_value("cursor")) : std::nullopt;
    return page(request.get_param_value("organizationId"), "", cursor);
  }
  // Tested before the id is taken from the path, where "/search" would be read as a note called
  // "search".
  if (rest == "/search" && request.method == "POST") {
    const auto cursor = body.contains("cursor") ? std::optional(body.value("cursor", "")) : std::nullopt;
    return page(body.value("organizationId", ""), body.value("q", ""), cursor);
  }
  if (rest.empty() && request.method == "POST") {
    // The client chooses the id, so creating the same note twice is a conflict and leaves the
    // first untouched.
    if (find(body.value("id", "")) != notes_.end()) return answer_json(response, 409, NoteJson{{"error", "exists"}});
    StoredNote note{body.value("id", ""),
                    body.value("organizationId", ""),
                    body.value("title", ""),
                    body.value("contentHtml", ""),
                    1,
                    now(),
                    ""};
    // Copied rather than asking now() again, so a new note has equal timestamps and the clock
    // moves once.
    note.updated_at = note.created_at;
    notes_.push_back(note);
    return answer_json(response, 201, note_json(note));
  }
  const std::string id = rest.size() > 1 ? rest.substr(1) : std::string();
  const auto note = find(id);
  // Comes before the method is looked at, so a DELETE on the collection or any path with a further
  // segment is 404, not 405.
  if (id.empty() || id.find('/') != std::string::npos) return not_found(response);
  if (request.method == "GET") {
    if (note == notes_.end()) return not_found(response);
    return answer_json(response, 200, note_json(*note));
  }
  if (request.method == "PATCH") {
    if (note == notes_.end()) return not_found(response);
    // With revision 3 stored, a client that sends 3 succeeds and gets 4 back, while one that sends
    // 2 is refused. A missing expectedRevision counts as -1, which does not match revisions
    // counted up from 1.
    if (body.value("expectedRevision", -1LL) != note->revision) {
      return answer_json(response, 409, NoteJson{{"error", "revision_conflict"}});
    }
    // A field that is absent keeps its value. The revision goes up even when neither field was
    // sent.
    if (body.contains("title")) note->title = body.value("title", "");
    if (body.contains("contentHtml")) note->content_html = body.value("contentHtml", "");
    note->revision += 1;
    note->updated_at = now();
    return answer_json(response, 200, NoteJson{{"revision", note->revision}, {"updatedAt", note->updated_at}});
  }
  if (request.method == "DELETE") {
    if (note == notes_.end()) return not_found(response);
    notes_.erase(note);
    response.status = 204;
    return;
  }
  answer_json(response, 405, NoteJson{{"error", "method_not_allowed"}});
}

namespace {

// Counterpart of the invitation pattern in the constructor. A path added there has to be added
// here too, or invite_requests() will not list it.
bool is_invite_path(std::string_view path) {
  if (path.ends_with("/api/invites/me") || path.ends_with("/api/invites/accept") ||
      path.ends_with("/api/invites/decline"))
    return true;
  return path.find("/api/organizations/") != std::string_view::npos && path.ends_with("/invites");
}

// The "email" claim of the bearer token, an unsigned JWT; none without one.
std::optional<std::string> caller_email(const httplib::Request& request) {
  const auto bearer = request.get_header_value("Authorization");
  if (bearer.rfind("Bearer ", 0) != 0) return std::nullopt;
  const std::string token = bearer.substr(7);
  const auto first = token.find('.');
  // Carries a missing first dot forward as npos, so one check covers both. In "h.p.s" the dots are
  // at 1 and 3, and the payload is the one character between them.
  const auto second = first == std::string::npos ? first : token.find('.', first + 1);
  if (second == std::string::npos) return std::nullopt;
  const auto payload = base64url_decode(token.substr(first + 1, second - first - 1));
  if (!payload) return std::nullopt;
  const auto claims = nlohmann::json::parse(*payload, nullptr, false);
  // The order matters: a failed parse is not an object, and reading a key of a const JSON value
  // requires that it exists.
  if (!claims.is_object() || !claims.contains("email") || !claims["email"].is_string()) return std::nullopt;
  return claims["email"].get<std::string>();
}

// The invited address is not part of the answer, and an unknown inviter name is left out rather
// than sent as null.
NoteJson invite_json(const FakeWebPlatform::StoredInvite& invite) {
  NoteJson out{{"id", invite.id},
               {"organization_id", invite.organization_id},
               {"organization_name", invite.organization_name},
               {"role", invite.role},
               {"invited_by_email", invite.invited_by_email}};
  if (invite.invited_by_name) out["invited_by_name"] = *invite.invited_by_name;
  out["expires_at"] = invite.expires_at;
  out["token"] = invite.token;
  return out;
}

bool is_text(const nlohmann::json& body, const char* key) {
  return body.contains(key) && body[key].is_string();
}

} // namespace

void FakeWebPlatform::put_invite(StoredInvite invite) {
  std::lock_guard lock(mutex_);
  std::erase_if(invites_, [&](const StoredInvite& kept) { return kept.id == invite.id; });
  invites_.push_back(std::move(invite));
}

std::vector<FakeWebPlatform::StoredInvite> FakeWebPlatform::invites() const {
  std::lock_guard lock(mutex_);
  return invites_;
}

void FakeWebPlatform::answer_invites_with(FakeHttpServer::Handler handler) {
  install(invites_override_, std::move(handler));
}

void FakeWebPlatform::answer_invites(int status, std::string body, std::string content_type) {
  answer_invites_with(FakeHttpServer::respond(status, std::move(body), std::move(content_type)));
}

void FakeWebPlatform::serve_invites() {
  install(invites_override_, nullptr);
}

std::vector<RecordedRequest> FakeWebPlatform::invite_requests() const {
  std::vector<RecordedRequest> out;
  for (auto& request : server_.requests())
    if (is_invite_path(request.path)) out.push_back(std::move(request));
  return out;
}

// Works like handle_notes(), except that the token must name the caller, because invitations are
// looked up by address.
void FakeWebPlatform::handle_invites(const httplib::Request& request, httplib::Response& response) {
  FakeHttpServer::Handler override_handler;
  {
    std::lock_guard lock(mutex_);
    override_handler = invites_override_;
  }
  if (override_handler) return override_handler(request, response);

  const auto caller = caller_email(request);
  if (!caller) return answer_json(response, 401, NoteJson{{"error", "unauthorized"}});
  // Starts as an empty object, so a POST without a body fails the field checks below with 400.
  nlohmann::json body = nlohmann::json::object();
  if (!request.body.empty()) {
    body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return answer_json(response, 400, NoteJson{{"error", "bad_body"}});
  }
  const std::string& path = request.path;
  const auto not_found_invite = [&] { answer_json(response, 404, NoteJson{{"error", "invite_not_found"}}); };

  std::lock_guard lock(mutex_);
  if (request.method == "GET" && path.ends_with("/api/invites/me")) {
    NoteJson list = NoteJson::array();
    for (const auto& invite : invites_)
      if (invite.email == *caller) list.push_back(invite_json(invite));
    return answer_json(response, 200, list);
  }
  if (request.method != "POST") return answer_json(response, 405, NoteJson{{"error", "method_not_allowed"}});
  if (path.ends_with("/api/invites/accept") || path.ends_with("/api/invites/decline")) {
    const bool accepting = path.ends_with("/accept");
    const char* key = accepting ? "token" : "inviteId";
    if (!is_text(body, key)) return answer_json(response, 400, NoteJson{{"error", "bad_body"}});
    const std::string wanted = body[key].get<std::string>();
    // Both the address and the token or id must match, so someone else's invitation gives the same
    // 404 as one that does not exist.
    const auto invite = std::find_if(invites_.begin(), invites_.end(), [&](const StoredInvite& kept) {
      return kept.email == *caller && (accepting ? kept.token : kept.id) == wanted;
    });
    if (invite == invites_.end()) return not_found_invite();
    // Copied first because erase() invalidates the iterator.
    const std::string organization = invite->organization_id;
    invites_.erase(invite);
    if (!accepting) {
      response.status = 204;
      return;
    }
    return answer_json(response, 200, NoteJson{{"success", true}, {"organizationId", organization}});
  }

  // The organisation id as sent: one raw segment of the target, which may not hold a "/".
  const std::string raw = request.target.substr(0, request.target.find('?'));
  // 19 is the length of "/api/organizations/" and the 8 below that of "/invites". For
  // "/api/organizations/org%2F1/invites", 34 characters long, the segment is 34 - 19 - 8 = 7
  // characters: "org%2F1", later decoded to "org/1".
  const auto start = raw.find("/api/organizations/") + 19;
  const std::string segment = raw.substr(start, raw.size() - start - 8);
  if (segment.empty() || segment.find('/') != std::string::npos)
    return answer_json(response, 404, NoteJson{{"error", "not_found"}});
  if (!is_text(body, "email") || !is_text(body, "role"))
    return answer_json(response, 400, NoteJson{{"error", "bad_body"}});
  StoredInvite invite;
  invite.organization_id = percent_decode(segment);
  invite.email = body["email"].get<std::string>();
  // Compared with the decoded id, so different encodings of one organisation count as the same.
  for (const auto& kept : invites_)
    if (kept.organization_id == invite.organization_id && kept.email == invite.email)
      return answer_json(response, 409, NoteJson{{"error", "already_invited"}});
  // Counted after all the refusals, so a rejected request uses up no number. The count does not go
  // down when invitations are removed, which keeps a used id such as "inv-1" from being given out
  // again.
  ++invites_made_;
  invite.id = "inv-" + std::to_string(invites_made_);
  invite.organization_name = "Organisation " + invite.organization_id;
  invite.role = body["role"].get<std::string>();
  invite.invited_by_email = *caller;
  invite.expires_at = "2026-12-25T09:00:00.000Z";
  invite.token = "invite-token-" + std::to_string(invites_made_) + "-b7Qz";
  invites_.push_back(std::move(invite));
  // The answer names neither the id nor the token; a test reads them through invites().
  answer_json(response, 201, NoteJson{{"success", true}, {"email_sent", true}});
}

std::string FakeWebPlatform::load_transcript(std::string_view name) {
  const char* root = std::getenv("CORVELLA_TEST_DATA_DIR");
  // Without the environment variable the path is relative, so the working directory must be the
  // one that holds "tests".
  std::string path = std::string(root != nullptr ? root : "tests") + "/fixtures/streams/" + std::string(name);
  // Binary mode keeps line endings as they are on disk, so chunk offsets match the file's bytes.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read transcript " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

FakeWebPlatform::Chunking FakeWebPlatform::every(size_t n) {
  return [n](std::string_view body) {
    std::vector<size_t> offsets;
    // A body of 20 bytes with n = 7 is cut at 7 and 14. An offset equal to the length is left out,
    // so 14 bytes are cut only at 7. n must be at least 1, or the loop would not advance.
    for (size_t at = n; at < body.size(); at += n) offsets.push_back(at);
    return offsets;
  };
}

FakeWebPlatform::Chunking FakeWebPlatform::at(std::vector<size_t> offsets) {
  // The body is ignored, so the test has to choose offsets that suit it.
  return [offsets = std::move(offsets)](std::string_view) { return offsets; };
}

FakeWebPlatform::Chunking FakeWebPlatform::inside_each(std::string character) {
  return [character = std::move(character)](std::string_view body) {
    std::vector<size_t> offsets;
    for (size_t at = body.find(character); at != std::string_view::npos; at = body.find(character, at + 1)) {
      // "ä" is the bytes C3 A4 in UTF-8. In "aäb" it is found at 1, so the cut at 2 leaves C3 at
      // the end of one chunk and A4 at the start of the next.
      offsets.push_back(at + 1);
    }
    return offsets;
  };
}

// Matches from the start of the path, so unlike notes_requests() it does not find an API below a
// path prefix unless that prefix is passed in.
std::vector<RecordedRequest> FakeWebPlatform::requests_under(std::string_view path_prefix) const {
  std::vector<RecordedRequest> out;
  for (auto& request : server_.requests())
    if (request.path.starts_with(path_prefix)) out.push_back(request);
  return out;
}

} // namespace corvella::testing
