#include "notes/notes_client.hpp"

#include "auth/token/token_store.hpp"
#include "config/environment.hpp"
#include "http/http.hpp"
#include "notes/note_requests.hpp"
#include "util/encoding.hpp"

namespace corvella::notes {

namespace {

// The base URL for the one line that names it: without query and fragment, and without a user name or
// password should the setting hold them.
std::string loggable_base(std::string_view base) {
  std::string text = without_query(base);
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string::npos) return text;
  const auto authority = scheme_end + 3;
  const auto authority_end = text.find('/', authority);
  const auto at = text.rfind('@', authority_end == std::string::npos ? text.size() : authority_end);
  if (at != std::string::npos && at >= authority) text.erase(authority, at + 1 - authority);
  return text;
}

} // namespace

NotesAccess notes_access() {
  NotesAccess access;
  access.web_base = [] { return environment().web_base(); };
  access.access_token = [] { return get_valid_access_token(); };
  return access;
}

AppResult<std::string> body_text(const Json& body) {
  try {
    return body.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception& error) {
    return fail(AppError::internal(error.what()));
  }
}

AppResult<NotesResponse> NotesClient::send(std::string_view method, const std::string& url, std::string_view label,
                                           const std::optional<Json>& body) const {
  const std::string token = TRY(access_.access_token());

  HttpRequest request;
  request.method = std::string(method);
  request.url = url;
  request.timeout = access_.timeout;
  request.headers.set("Authorization", "Bearer " + token);
  if (body) {
    request.body = TRY(body_text(*body));
    request.headers.set("Content-Type", "application/json");
  }
  // The editor's embedded images are resolved by the service only for a note's update.
  if (method == "PATCH" && label == "note") request.headers.set("X-Editor-Images", "1");

  const auto started = std::chrono::steady_clock::now();
  auto answer = http_perform(request);
  const auto elapsed = std::chrono::steady_clock::now() - started;

  if (answer) {
    const auto status = static_cast<std::uint16_t>(answer->status);
    spdlog::info("{}", request_log_line(method, label, status, elapsed));
    return NotesResponse{status, std::move(answer->body)};
  }
  const HttpError& error = answer.error();
  if (error.kind == HttpErrorKind::TooLarge) {
    spdlog::warn("{}", request_log_line(method, label, std::nullopt, elapsed));
    return fail(AppError::network(
        fmt::format("the notes API sent an answer larger than the {} bytes this app accepts", request.body_limit)));
  }
  if (error.status != 0) {
    // The head arrived and the body broke off: an answer whose body cannot be read.
    const auto status = static_cast<std::uint16_t>(error.status);
    spdlog::info("{}", request_log_line(method, label, status, elapsed));
    return NotesResponse{status, std::nullopt};
  }
  // The transport's own text names the URL; neither it nor the URL goes further.
  spdlog::warn("{}", request_log_line(method, label, std::nullopt, elapsed));
  if (error.kind == HttpErrorKind::Timeout) return fail(AppError::network("notes request timed out"));
  return fail(AppError::network("notes request could not reach the server"));
}

AppError NotesClient::failure(const NotesResponse& response) const {
  AppError error = classify_failure(response.status, response.body.value_or(""));
  if (error.notes_failure() == NotesFailure::Unavailable) {
    spdlog::error(
        "[NOTES] {} has no notes API (HTTP 404 without the API's answer) \u2014 is this web server older than the "
        "notes feature?",
        loggable_base(access_.web_base()));
  }
  return error;
}

AppError NotesClient::unreadable_answer(std::string_view label) {
  // Neither the reader's message nor the body: both may hold the person's note text.
  spdlog::error("[NOTES] {}: the answer did not match the expected shape", label);
  return AppError::network("the notes API sent an answer this app cannot read");
}

} // namespace corvella::notes
