// The fake web platform's knowledge document API over documents in memory (see fake_web_platform.hpp).

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "fakes/fake_web_platform.hpp"
#include "util/encoding.hpp"

namespace corvella::testing {
namespace {

constexpr std::string_view kPrefix = "/api/knowledge/documents";
constexpr std::size_t kDefaultPageSize = 50;

void answer(httplib::Response& response, int status, const Json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

void no_content(httplib::Response& response) {
  response.status = 204;
}

// A missing key and a value that is not a string both read as empty text, so callers can compare
// without checking first.
std::string text_of(const Json& document, const char* key) {
  const auto found = document.find(key);
  return found != document.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Newest first, then by id, so that (updatedAt, id) orders every page and a cursor names a place in it.
bool before_in_order(const Json& a, const Json& b) {
  // Times are compared as text, so updatedAt has to be in a form that sorts by time when read as a
  // string. At equal times the greater id comes first: "b" before "a".
  const auto key_a = std::make_pair(text_of(a, "updatedAt"), text_of(a, "id"));
  const auto key_b = std::make_pair(text_of(b, "updatedAt"), text_of(b, "id"));
  return key_a > key_b;
}

// Filled by both the listing and the search, so that page_of pages them alike. Without a cursor
// the page starts at the newest document.
struct PageQuery {
  std::string scope;
  std::size_t limit = kDefaultPageSize;
  std::optional<std::pair<std::string, std::string>> cursor; // (before, beforeId)
};

// An empty or unknown scope lets all documents through. A document without isOwner counts as
// someone else's and shows up under "shared".
bool in_scope(const Json& document, const std::string& scope) {
  const bool own = document.value("isOwner", false);
  if (scope == "mine") return own;
  if (scope == "shared") return !own;
  return true;
}

// One page of the matching documents, in order, after the cursor.
Json page_of(std::vector<Json> matching, const PageQuery& query) {
  // Sorting has to come first: both the cut at the limit and the next cursor, taken from the last
  // document kept, rely on this order.
  std::sort(matching.begin(), matching.end(), before_in_order);
  // Counted before the cursor drops anything, so the total stays the same from page to page while
  // the documents do not change.
  const std::size_t total = matching.size();
  if (query.cursor) {
    const auto& [before, before_id] = *query.cursor;
    // Keeps what comes strictly after the cursor in before_in_order's order, so the cursor's own
    // document is not repeated. With ids c, b, a at one time and a limit of 2, the first page is
    // c, b with the cursor at b, and the second is a.
    std::erase_if(matching, [&](const Json& document) {
      const std::string updated = text_of(document, "updatedAt");
      return !(updated < before || (updated == before && text_of(document, "id") < before_id));
    });
  }
  const bool has_more = matching.size() > query.limit;
  if (has_more) matching.resize(query.limit);
  Json out{{"documents", matching}, {"hasMore", has_more}, {"nextCursor", nullptr}, {"total", total}};
  // A limit of 0 leaves an empty page with hasMore still true; the check keeps back() off an empty
  // vector, and nextCursor stays null.
  if (has_more && !matching.empty()) {
    out["nextCursor"] = Json{{"before", text_of(matching.back(), "updatedAt")}, {"beforeId", matching.back()["id"]}};
  }
  return out;
}

} // namespace

// Replaces a document with the same id, which is read before the move empties the argument.
// Documents without an id share the empty one, so each of them pushes out the one before.
void FakeWebPlatform::put_knowledge_document(Json document) {
  std::lock_guard lock(mutex_);
  const std::string id = text_of(document, "id");
  std::erase_if(knowledge_documents_, [&](const Json& kept) { return text_of(kept, "id") == id; });
  knowledge_documents_.push_back(std::move(document));
}

std::vector<Json> FakeWebPlatform::knowledge_documents() const {
  std::lock_guard lock(mutex_);
  return knowledge_documents_;
}

// Kept apart from the documents, so the users can be set before the document is put. The route
// still answers 404 until the document exists.
void FakeWebPlatform::put_shareable_users(const std::string& document_id, Json users) {
  std::lock_guard lock(mutex_);
  shareable_users_[document_id] = std::move(users);
}

// Replaces the whole API, the bearer check included, until serve_knowledge_documents is called.
void FakeWebPlatform::answer_knowledge_documents_with(FakeHttpServer::Handler handler) {
  install(knowledge_documents_override_, std::move(handler));
}

void FakeWebPlatform::answer_knowledge_documents(int status, std::string body, std::string content_type) {
  answer_knowledge_documents_with(FakeHttpServer::respond(status, std::move(body), std::move(content_type)));
}

// An empty handler tests false in handle_knowledge_documents, which brings back the answers from
// memory. The documents themselves were kept all along.
void FakeWebPlatform::serve_knowledge_documents() {
  install(knowledge_documents_override_, nullptr);
}

std::vector<RecordedRequest> FakeWebPlatform::knowledge_document_requests() const {
  return requests_under(kPrefix);
}

void FakeWebPlatform::handle_knowledge_documents(const httplib::Request& request, httplib::Response& response) {
  FakeHttpServer::Handler override_handler;
  {
    // Released before the override is called, so that an override may use this object's locking
    // methods.
    std::lock_guard lock(mutex_);
    override_handler = knowledge_documents_override_;
  }
  if (override_handler) return override_handler(request, response);

  const auto bearer = request.get_header_value("Authorization");
  if (bearer.rfind("Bearer ", 0) != 0 || bearer.size() == 7) return answer(response, 401, {{"error", "unauthorized"}});
  Json body = Json::object();
  if (!request.body.empty()) {
    // The last argument turns exceptions off, so malformed JSON comes back as a discarded value
    // and is answered with 400. An empty body stays {}, and the later contains calls need no
    // special case.
    body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return answer(response, 400, {{"error", "bad_body"}});
  }
  // The rest of the path as sent, so that an encoded "/" inside an id stays inside it.
  const std::string raw = request.target.substr(0, request.target.find('?'));
  // For /api/knowledge/documents/a%2Fb/share?x=1 this leaves "/a%2Fb/share"; the listing itself
  // leaves an empty string.
  const std::string rest = raw.substr(kPrefix.size());
  const auto not_found = [&] { answer(response, 404, {{"error", "not_found"}}); };

  // Held to the end, since the branches below read and change the stored documents in place
  // through an iterator.
  std::lock_guard lock(mutex_);
  if (rest.empty() && request.method == "GET") {
    PageQuery query;
    query.scope = request.get_param_value("scope");
    if (request.has_param("limit")) query.limit = std::stoul(request.get_param_value("limit"));
    // A cursor is a pair, so one half without the other is refused.
    if (request.has_param("before") != request.has_param("beforeId"))
      return answer(response, 400, {{"error", "bad_cursor"}});
    if (request.has_param("before"))
      query.cursor = std::make_pair(request.get_param_value("before"), request.get_param_value("beforeId"));
    // sessionId wins when both are sent; organizationId is then not looked at.
    const bool by_session = request.has_param("sessionId");
    const std::string wanted = request.get_param_value(by_session ? "sessionId" : "organizationId");
    if (!by_session && !request.has_param("organizationId")) return answer(response, 400, {{"error", "no_scope"}});
    std::vector<Json> matching;
    for (const auto& document : knowledge_documents_) {
      if (text_of(document, by_session ? "sourceSessionId" : "organizationId") != wanted) continue;
      if (in_scope(document, query.scope)) matching.push_back(document);
    }
    return answer(response, 200, page_of(std::move(matching), query));
  }
  // Has to stand before the id is split off, or "search" would be looked up as a document id.
  if (rest == "/search" && request.method == "POST") {
    if (!body.contains("organizationId") || !body.contains("q")) return answer(response, 400, {{"error", "bad_body"}});
    PageQuery query;
    query.scope = body.value("scope", "");
    query.limit = body.value("limit", kDefaultPageSize);
    if (body.contains("cursor")) {
      const Json& cursor = body["cursor"];
      query.cursor = std::make_pair(cursor.value("before", ""), cursor.value("beforeId", ""));
    }
    const std::string organization = body["organizationId"].get<std::string>();
    const std::string q = body["q"].get<std::string>();
    std::vector<Json> matching;
    for (const auto& document : knowledge_documents_) {
      if (text_of(document, "organizationId") != organization || !in_scope(document, query.scope)) continue;
      // A case-sensitive substring match on title or content; an empty q matches each document in
      // scope.
      if (text_of(document, "title").find(q) != std::string::npos ||
          text_of(document, "content").find(q) != std::string::npos)
        matching.push_back(document);
    }
    return answer(response, 200, page_of(std::move(matching), query));
  }

  if (rest.size() < 2 || rest[0] != '/') return not_found();
  const std::string segments = rest.substr(1);
  const auto slash = segments.find('/');
  // Decoded only after the split, so "a%2Fb" is the single id "a/b" and not an id with a tail.
  const std::string id = percent_decode(segments.substr(0, slash));
  const std::string tail = slash == std::string::npos ? std::string() : segments.substr(slash);
  const auto document = std::find_if(knowledge_documents_.begin(), knowledge_documents_.end(),
                                     [&](const Json& kept) { return text_of(kept, "id") == id; });
  // The empty id is refused explicitly because text_of gives a document without an id the same
  // empty text, and the search above could have matched it.
  if (id.empty() || document == knowledge_documents_.end()) return not_found();

  if (tail.empty() && request.method == "GET") return answer(response, 200, {{"document", *document}});
  if (tail.empty() && request.method == "PATCH") {
    // Other keys in the body are ignored, and a key that is absent leaves its field alone.
    // updatedAt is not touched, so an edited document keeps its place in the listing.
    for (const char* key : {"title", "content", "tags", "content_format"}) {
      if (body.contains(key)) (*document)[key] = body[key];
    }
    return answer(response, 200, {{"document", *document}});
  }
  if (tail.empty() && request.method == "DELETE") {
    // Drops the users too, so a document put later under the same id starts without them.
    shareable_users_.erase(id);
    knowledge_documents_.erase(document);
    return no_content(response);
  }
  if (tail == "/share" && request.method == "PATCH") {
    // Both lists are required because they replace the old ones instead of being merged. Sending
    // two empty lists ends the sharing: isShared becomes false.
    if (!body.contains("sharedWithRoles") || !body.contains("sharedWithUsers"))
      return answer(response, 400, {{"error", "bad_body"}});
    (*document)["sharedWithRoles"] = body["sharedWithRoles"];
    (*document)["sharedWithUsers"] = body["sharedWithUsers"];
    (*document)["isShared"] = !body["sharedWithRoles"].empty() || !body["sharedWithUsers"].empty();
    return no_content(response);
  }
  if (tail == "/shareable-users" && request.method == "GET") {
    const auto users = shareable_users_.find(id);
    // A document with no users set answers with an empty list, not with 404.
    return answer(response, 200, {{"users", users == shareable_users_.end() ? Json::array() : users->second}});
  }
  // Reached only when the document exists, so an unknown tail such as "/other" also gets 405.
  answer(response, 405, {{"error", "method_not_allowed"}});
}

} // namespace corvella::testing
