/*
 * Gives a new chat its title, by asking the web platform and falling back on the message itself.
 * The task first checks that the session still has the initial title, then makes a single request;
 * a title that arrives is announced as an event, while a failure of any kind leads to a shortened
 * message being written to the store. The request function only returns errors and leaves the
 * choice of a fallback to the task.
 */
#include "conversation/session_title.hpp"

#include <spdlog/spdlog.h>

#include "http/http.hpp"
#include "util/encoding.hpp"
#include "util/text.hpp"

namespace corvella::conversation {

namespace {

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// A failure to store is only logged, and the session then keeps the title it has.
void set_fallback_title(const history::ChatStore& store, const std::string& session_id,
                        const std::string& first_message) {
  const std::string title = fallback_title(first_message);
  spdlog::debug("Using fallback title: '{}'", title);
  if (auto stored = store.update_session_title(session_id, title); !stored) {
    spdlog::error("Failed to set fallback title: {}", stored.error().message());
  }
}

} // namespace

std::string truncate_utf8(std::string_view text, std::size_t max_chars) {
  return std::string(utf8_prefix(text, max_chars));
}

std::string fallback_title(std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  // Length is counted in characters after trimming. A text of 60 characters stays whole; one of 61
  // becomes its first 57 plus three dots, which is 60 again.
  if (utf8_length(trimmed) <= kFallbackTitleChars) return std::string(trimmed);
  return truncate_utf8(trimmed, kFallbackTitleChars - 3) + "...";
}

AppResult<std::string> generate_title(const web_api::WebAccess& access, std::string_view session_id,
                                      std::string_view first_message, std::chrono::milliseconds timeout) {
  // The token comes first, so without one no request is sent.
  auto token = access.access_token();
  if (!token) return fail(AppError::auth("Not authenticated: " + token.error().message()));

  // The id is one path segment: it can add neither segments nor a query.
  const std::string url = access.web_base + "/api/chat/sessions/" + percent_encode_path_segment(session_id) + "/title";
  Json body = Json::object();
  // The cut is made by characters, so the body stays valid UTF-8 but can be longer than 2000
  // bytes.
  body["firstMessage"] = truncate_utf8(first_message, kTitleMessageChars);

  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers.set("Authorization", "Bearer " + token.value());
  request.headers.set("Content-Type", "application/json");
  request.body = to_json_text(body);
  request.timeout = timeout;
  request.ca_file = access.ca_file;
  spdlog::debug("[TITLE] Calling web API: POST {}", url);

  auto response = http_perform(request);
  if (!response) {
    // An error can still carry the status that had arrived before the transfer broke, which is
    // what separates the two kinds of error here.
    const HttpError& error = response.error();
    // A 2xx answer whose body broke off (the limit ran out while it arrived) is an unreadable answer.
    if (is_success(error.status)) return fail(AppError::supabase("Failed to parse title response: " + error.message));
    return fail(AppError::network("Title API request failed: " + error.message));
  }
  if (!is_success(response->status)) {
    const std::string status = status_with_reason(response->status);
    // An error body may hold any bytes; decoding it lossily makes it fit for the log line and the
    // error text.
    const std::string text = decode_utf8_lossy(response->body);
    spdlog::warn("[TITLE] API error ({}): {}", status, text);
    return fail(AppError::supabase("Title generation failed (" + status + "): " + text));
  }

  auto parsed = parse_json(response->body);
  if (!parsed) return fail(AppError::supabase("Failed to parse title response: " + parsed.error().message));
  const Json& answer = parsed.value();
  // The order of the tests matters: indexing a constant JSON object with a key it lacks is
  // undefined, so the key is looked up first. A title of another type, such as null or a number,
  // gets the same error as a missing one.
  if (!answer.is_object() || !answer.contains("title") || !answer["title"].is_string()) {
    return fail(AppError::supabase("Failed to parse title response: missing field `title`"));
  }
  // An empty string passes the tests and counts as a title, so it does not lead to the fallback.
  std::string title = answer["title"].get<std::string>();
  spdlog::debug("[TITLE] Generated: '{}'", title);
  return title;
}

void run_title_task(const TitleTaskServices& services, EventSink& events, const std::string& session_id,
                    const std::string& first_message) {
  // A session that cannot be read is treated as still untitled.
  if (auto session = services.store.load_session(session_id); session && session->title != kNewChatTitle) return;

  auto title = generate_title(services.web, session_id, first_message);
  if (!title) {
    spdlog::warn("Title generation failed: {}", title.error().message());
    set_fallback_title(services.store, session_id, first_message);
    return;
  }
  spdlog::debug("Generated title: '{}'", *title);
  // The title is sent to the window only; this function does not write it to the store.
  emit_quietly(events, kTitleUpdatedEvent, TitleUpdatedPayload{session_id, *title}.to_json(), "[TITLE]");
}

} // namespace corvella::conversation
