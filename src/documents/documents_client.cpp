/*
 * Carries out the document operations against the web platform and the backend's capability
 * procedures, and returns their JSON answers. An operation first checks its ids and any
 * caller-supplied body; then web or capabilities_rpc fetches an access token, prepares the request
 * and passes it through send and verbatim. A failing step ends the operation with its error, so a
 * malformed id is refused before a token is asked for. Nothing is kept between calls: settings and
 * token come from the WebAccess passed in.
 */
#include "documents/documents_client.hpp"

#include <chrono>

#include <spdlog/spdlog.h>

#include "http/http.hpp"

namespace corvella::documents {

namespace {

// Applies to both request paths, since web and capabilities_rpc both go through prepared.
constexpr auto kTimeout = std::chrono::seconds(15);

// What came back: the status, and the body when it could be read to its end.
struct Answer {
  std::uint16_t status = 0;
  // Unset means unread, which is not the same as an empty text. A 204 is accepted either way,
  // while another 2xx status needs a text that parses.
  std::optional<std::string> body;
};

// Sets what both request paths have in common. Body and Content-Type are left to with_json_body,
// so a request without a body carries neither.
HttpRequest prepared(const WebAccess& access, std::string method, std::string url, const std::string& token) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.set("Authorization", "Bearer " + token);
  request.timeout = kTimeout;
  request.ca_file = access.ca_file;
  return request;
}

void with_json_body(HttpRequest& request, const Json& body) {
  request.body = to_json_text(body);
  request.headers.set("Content-Type", "application/json");
}

// Fails only when no status arrived. A 404 is a successful send, which verbatim later turns into
// an error. Each call writes one log line, with the label in place of the URL because the URL can
// hold document ids.
AppResult<Answer> send(const HttpRequest& request, std::string_view label) {
  const auto started = std::chrono::steady_clock::now();
  auto response = http_perform(request);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // Status 0 in an error means that no response head came, and only here is a time-out told apart
  // from other transport failures. A time-out after a 200 head passes this test, is logged as 200
  // and ends as the unreadable-answer error of verbatim.
  if (!response && response.error().status == 0) {
    spdlog::warn("{}", request_log_line(request.method, label, std::nullopt, elapsed));
    if (response.error().kind == HttpErrorKind::Timeout) return fail(AppError::network("document request timed out"));
    return fail(AppError::network("document request could not reach the server"));
  }
  // The head arrived even when the body then broke off or ran into the time-out: that body is unread.
  Answer answer;
  answer.status = static_cast<std::uint16_t>(response ? response.value().status : response.error().status);
  if (response) answer.body = std::move(response.value().body);
  spdlog::info("{}", request_log_line(request.method, label, answer.status, elapsed));
  return answer;
}

AppResult<Json> verbatim(const Answer& answer, std::string_view label) {
  // The status is judged before the body, so a 500 is reported by its number whether or not its
  // body could be read.
  if (answer.status < 200 || answer.status > 299) return fail(AppError::document_http(answer.status));
  // A 204 has no content, so it must be answered before the parse below, which would reject it as
  // not JSON.
  if (answer.status == 204) return Json(nullptr);
  if (answer.body) {
    if (auto parsed = parse_json(*answer.body)) return std::move(parsed).value();
  }
  // Reached for a body that broke off as well as for text that does not parse. The log names the
  // label, not the content received.
  spdlog::error("[DOCUMENTS] {}: the answer was not JSON", label);
  return fail(AppError::network("the documents API sent an answer this app cannot read"));
}

// Arrays, strings and null are refused; the members of an object are not looked at.
AppResult<Json> object_body(const Json& body) {
  if (!body.is_object()) return fail(AppError::validation("a document request body must be a JSON object"));
  return body;
}

AppResult<std::string> document_id(std::string_view id) {
  return parse_id("document", id);
}

} // namespace

// The route's id must already be canonical, because documents_url encodes it without checking it.
// A body of nullopt sends none, whereas a Json null would still go out as a body.
AppResult<Json> web(const WebAccess& access, std::string_view method, const DocumentsRoute& route,
                    const std::optional<Json>& body) {
  const std::string token = TRY(access.access_token());
  auto url = TRY(documents_url(access.web_base, route));
  HttpRequest request = prepared(access, std::string(method), std::move(url), token);
  if (body) with_json_body(request, *body);
  const Answer answer = TRY(send(request, route.label()));
  return verbatim(answer, route.label());
}

AppResult<Json> capabilities_rpc(const WebAccess& access, std::string_view url, const Json& body) {
  const std::string token = TRY(access.access_token());
  HttpRequest request = prepared(access, "POST", std::string(url), token);
  // Supabase takes the project key in this header beside the bearer token.
  request.headers.set("apikey", access.anon_key);
  // The procedures live in the backend schema "api".
  request.headers.set("Content-Profile", "api");
  request.headers.set("Accept-Profile", "api");
  with_json_body(request, body);
  const Answer answer = TRY(send(request, "capabilities"));
  return verbatim(answer, "capabilities");
}

void documents_refused(std::string_view reason) {
  spdlog::warn("{}", refusal_log_line(reason));
}

AppResult<Json> documents_create(const WebAccess& access, const Json& body) {
  auto checked = TRY(object_body(body));
  return web(access, "POST", DocumentsRoute::collection(), checked);
}

AppResult<Json> documents_read(const WebAccess& access, std::string_view id) {
  auto canonical = TRY(document_id(id));
  return web(access, "GET", DocumentsRoute::document(std::move(canonical)), std::nullopt);
}

AppResult<Json> documents_rename(const WebAccess& access, std::string_view id, const std::string& title) {
  auto canonical = TRY(document_id(id));
  // The title goes out exactly as given: the service judges it.
  return web(access, "PATCH", DocumentsRoute::document(std::move(canonical)), Json{{"title", title}});
}

AppResult<Json> documents_delete(const WebAccess& access, std::string_view id) {
  auto canonical = TRY(document_id(id));
  return web(access, "DELETE", DocumentsRoute::document(std::move(canonical)), std::nullopt);
}

AppResult<Json> documents_share(const WebAccess& access, std::string_view id, const Json& body) {
  // The id is checked before the body, so a call with both wrong reports the id.
  auto canonical = TRY(document_id(id));
  auto checked = TRY(object_body(body));
  return web(access, "PATCH", DocumentsRoute::share(std::move(canonical)), checked);
}

// Start, read and save address the same edit resource and differ by method: POST, GET and PATCH.
// Of the three, only the read names a version, which ends up in the query.
AppResult<Json> documents_edit_start(const WebAccess& access, std::string_view id, const Json& body) {
  auto canonical = TRY(document_id(id));
  auto checked = TRY(object_body(body));
  return web(access, "POST", DocumentsRoute::edit(std::move(canonical)), checked);
}

AppResult<Json> documents_edit_read(const WebAccess& access, std::string_view id, std::string_view version_id) {
  auto canonical = TRY(document_id(id));
  auto version = TRY(parse_id("version", version_id));
  return web(access, "GET", DocumentsRoute::edit(std::move(canonical), std::move(version)), std::nullopt);
}

AppResult<Json> documents_edit_save(const WebAccess& access, std::string_view id, const Json& body) {
  auto canonical = TRY(document_id(id));
  auto checked = TRY(object_body(body));
  return web(access, "PATCH", DocumentsRoute::edit(std::move(canonical)), checked);
}

AppResult<Json> documents_capabilities(const WebAccess& access, std::string_view id) {
  auto canonical = TRY(document_id(id));
  // The procedure's URL is built, and may fail, before the token is fetched.
  auto url = TRY(rpc_url(access.supabase_url, "kb_document_capabilities"));
  auto answer = TRY(capabilities_rpc(access, url, Json{{"p_document_id", canonical}}));
  // The procedure answers with rows: [{...}] becomes {...}, and an empty array becomes null, which
  // the caller has to expect as a successful result.
  return first_row(answer);
}

AppResult<Json> documents_capabilities_many(const WebAccess& access, const std::vector<std::string>& ids) {
  auto canonical = TRY(parse_ids("document", ids));
  // An empty list is answered here with [], without fetching a token or sending a request.
  if (canonical.empty()) return Json::array();
  auto url = TRY(rpc_url(access.supabase_url, "kb_documents_capabilities"));
  // Unlike the single-document call, this hands back the whole answer, without matching it against
  // the ids asked for.
  return capabilities_rpc(access, url, Json{{"p_document_ids", canonical}});
}

} // namespace corvella::documents
