/*
 * Turns an error's kind and payload into the codes and texts used by the front end and the log.
 * Two constant tables, indexed by the enums' numeric values, supply names, display patterns and
 * codes; code, message and debug_string then branch on the payload the variant holds.
 * error_body_text gathers the results into a SerializableError and writes it as JSON, with a
 * simpler body if that throws. HTTP failures lose their URL's query before becoming errors, and
 * the closing helpers limit how much tool content reaches a log line.
 */
#include "errors/app_error.hpp"

#include <array>
#include <cstdlib>
#include <mutex>
#include <ostream>

#include "corvella/build_settings.hpp"
#include "http/http.hpp"
#include "util/encoding.hpp"
#include "util/text.hpp"

namespace corvella {

namespace {

struct KindInfo {
  std::string_view name;
  std::string_view display; // "{}" stands for the payload
  ErrorCode code;           // unused for Notes (the failure's own code applies)
};

// Rows must follow the order of AppError::Kind, since info() uses the kind's number as the index.
// A new kind needs its row at the same position and a higher kKindCount; a row too few still
// compiles and leaves empty texts at the end.
constexpr std::array<KindInfo, AppError::kKindCount> kKinds{{
    {"Config", "Configuration error: {}", ErrorCode::CONFIG_ERROR},
    {"Database", "Database error: {}", ErrorCode::DATABASE_ERROR},
    {"Claude", "Claude API error: {}", ErrorCode::CLAUDE_ERROR},
    {"ClaudeRateLimit", "Claude API rate limited - please wait and retry", ErrorCode::RATE_LIMITED},
    {"Cancelled", "Operation cancelled by user", ErrorCode::CANCELLED},
    {"File", "File error: {}", ErrorCode::FILE_ERROR},
    {"Validation", "Validation error: {}", ErrorCode::VALIDATION_ERROR},
    {"Keychain", "Keychain error: {}", ErrorCode::KEYCHAIN_ERROR},
    {"Session", "Session error: {}", ErrorCode::SESSION_ERROR},
    {"Csv", "CSV error: {}", ErrorCode::CSV_ERROR},
    {"Import", "Import error: {}", ErrorCode::IMPORT_ERROR},
    {"PreflightFailed", "Pre-flight check failed: {}", ErrorCode::PREFLIGHT_FAILED},
    {"Supabase", "Supabase error: {}", ErrorCode::SUPABASE_ERROR},
    {"Network", "Network error: {}", ErrorCode::NETWORK_ERROR},
    {"AuthFailed", "Authentication failed: {}", ErrorCode::AUTH_FAILED},
    {"Auth", "Authentication error: {}", ErrorCode::AUTH_ERROR},
    {"Unauthorized", "Unauthorized - please sign in", ErrorCode::UNAUTHORIZED},
    {"Realtime", "Realtime connection error: {}", ErrorCode::REALTIME_ERROR},
    {"LockTimeout", "Database lock timeout - another process may be using the table", ErrorCode::LOCK_TIMEOUT},
    {"Internal", "Internal error: {}", ErrorCode::INTERNAL_ERROR},
    {"Notes", "Notes: {}", ErrorCode::INTERNAL_ERROR},
    {"DocumentHttp", "Documents API answered HTTP {}", ErrorCode::DOCUMENT_HTTP},
}};

const KindInfo& info(AppError::Kind kind) {
  return kKinds[static_cast<std::size_t>(kind)];
}

// Indexed by ErrorCode, whose order is not that of the kinds: LOCK_TIMEOUT is entry 12 here, while
// LockTimeout is row 18 above. A kind's number must therefore never be used as a code.
constexpr std::array<std::string_view, 25> kCodeTexts{
    "CONFIG_ERROR",   "DATABASE_ERROR",   "CLAUDE_ERROR",   "RATE_LIMITED",      "CANCELLED",
    "FILE_ERROR",     "VALIDATION_ERROR", "KEYCHAIN_ERROR", "SESSION_ERROR",     "CSV_ERROR",
    "IMPORT_ERROR",   "PREFLIGHT_FAILED", "LOCK_TIMEOUT",   "SUPABASE_ERROR",    "NETWORK_ERROR",
    "AUTH_FAILED",    "AUTH_ERROR",       "UNAUTHORIZED",   "REALTIME_ERROR",    "INTERNAL_ERROR",
    "NOTE_NOT_FOUND", "NOTE_CONFLICT",    "NOTE_TOO_LARGE", "NOTES_UNAVAILABLE", "DOCUMENT_HTTP",
};

// Replaces the one "{}" of a display text with the payload.
std::string fill(std::string_view pattern, std::string_view payload) {
  // The pattern is searched before the payload goes in, so a "{}" inside the payload stays as it
  // is: "File error: {}" with "a{}" gives "File error: a{}".
  const auto at = pattern.find("{}");
  if (at == std::string_view::npos) return std::string(pattern);
  std::string out;
  out.reserve(pattern.size() + payload.size());
  out.append(pattern.substr(0, at)).append(payload).append(pattern.substr(at + 2));
  return out;
}

} // namespace

// A text in double quotes with backslash escapes, as the diagnostic rendering shows it.
std::string_view notes_failure_text(NotesFailure failure) {
  switch (failure) {
    case NotesFailure::NotFound:
      return "note not found";
    case NotesFailure::Conflict:
      return "note changed elsewhere";
    case NotesFailure::TooLarge:
      return "note too large";
    case NotesFailure::Unavailable:
      return "notes API not available on this server";
  }
  return "";
}

std::string_view notes_failure_name(NotesFailure failure) {
  switch (failure) {
    case NotesFailure::NotFound:
      return "NotFound";
    case NotesFailure::Conflict:
      return "Conflict";
    case NotesFailure::TooLarge:
      return "TooLarge";
    case NotesFailure::Unavailable:
      return "Unavailable";
  }
  return "";
}

ErrorCode notes_failure_code(NotesFailure failure) {
  switch (failure) {
    case NotesFailure::NotFound:
      return ErrorCode::NOTE_NOT_FOUND;
    case NotesFailure::Conflict:
      return ErrorCode::NOTE_CONFLICT;
    case NotesFailure::TooLarge:
      return ErrorCode::NOTE_TOO_LARGE;
    case NotesFailure::Unavailable:
      return ErrorCode::NOTES_UNAVAILABLE;
  }
  // Reached only by a value outside the four enumerators.
  return ErrorCode::INTERNAL_ERROR;
}

std::string_view error_code_text(ErrorCode code) {
  return kCodeTexts[static_cast<std::size_t>(code)];
}

std::string_view app_error_kind_name(AppError::Kind kind) {
  return info(kind).name;
}

OrderedJson write_error_code(const ErrorCode& code) {
  return std::string(error_code_text(code));
}

AppError AppError::of_kind(Kind kind, std::string text) {
  switch (kind) {
    case Kind::ClaudeRateLimit:
    case Kind::Cancelled:
    case Kind::Unauthorized:
    case Kind::LockTimeout:
      return AppError(kind);
    // These two kinds carry no text, so they get a fixed payload of their own type (Unavailable,
    // or status 0). This keeps notes_failure() and status() present for their kinds.
    case Kind::Notes:
      return AppError(NotesFailure::Unavailable);
    case Kind::DocumentHttp:
      return AppError(static_cast<std::uint16_t>(0));
    default:
      return AppError(kind, std::move(text));
  }
}

const std::string& AppError::text() const {
  // The function returns a reference, so the empty text has to outlive the call.
  static const std::string empty;
  const auto* text = std::get_if<std::string>(&payload_);
  return text ? *text : empty;
}

std::optional<NotesFailure> AppError::notes_failure() const {
  const auto* failure = std::get_if<NotesFailure>(&payload_);
  return failure ? std::optional(*failure) : std::nullopt;
}

std::optional<std::uint16_t> AppError::status() const {
  const auto* status = std::get_if<std::uint16_t>(&payload_);
  return status ? std::optional(*status) : std::nullopt;
}

ErrorCode AppError::code() const {
  // The failure's code wins over the table row: TooLarge gives NOTE_TOO_LARGE, not the
  // INTERNAL_ERROR listed for Notes.
  if (const auto failure = notes_failure()) return notes_failure_code(*failure);
  return info(kind_).code;
}

std::string AppError::message() const {
  const std::string_view pattern = info(kind_).display;
  if (const auto failure = notes_failure()) return fill(pattern, notes_failure_text(*failure));
  // For example, status 404 gives "Documents API answered HTTP 404".
  if (const auto code = status()) return fill(pattern, std::to_string(*code));
  if (std::holds_alternative<std::string>(payload_)) return fill(pattern, text());
  return std::string(pattern);
}

std::string AppError::debug_string() const {
  std::string out(info(kind_).name);
  if (const auto failure = notes_failure()) return out + "(" + std::string(notes_failure_name(*failure)) + ")";
  if (const auto code = status()) return out + "(" + std::to_string(*code) + ")";
  // Tests the payload's type, not whether the text is empty, so a Config error with an empty text
  // still shows its parentheses.
  if (std::holds_alternative<std::string>(payload_)) return out + "(" + quoted_text(text()) + ")";
  return out;
}

std::optional<std::string> AppError::details() const {
  switch (kind_) {
    case Kind::ClaudeRateLimit:
      return "Wait 60 seconds before retrying";
    case Kind::LockTimeout:
      return "Check if another Vireon process is running imports";
    default:
      return std::nullopt;
  }
}

std::ostream& operator<<(std::ostream& out, const AppError& error) {
  return out << error.debug_string();
}

SerializableError AppError::to_serializable() const {
  return SerializableError{code(), message(), details(), status()};
}

HttpError without_query(HttpError error) {
  const std::string full = error.url;
  const auto query_start = full.find_first_of("?#");
  if (query_start == std::string::npos) return error;
  // Calls the overload that takes a text, so this is not a recursion.
  const std::string clean = corvella::without_query(full);
  // The search resumes behind the inserted text. With the URL "/a?k=1", the message "GET /a?k=1
  // failed" becomes "GET /a failed".
  for (auto at = error.message.find(full); at != std::string::npos; at = error.message.find(full, at + clean.size())) {
    error.message.replace(at, full.size(), clean);
  }
  // The second pass removes the query where the message holds it without the exact full URL in
  // front.
  const std::string query = full.substr(query_start);
  // A bare "?" or "#" has size 1; erasing it would strip every such character from the message.
  if (query.size() > 1) {
    // After an erase the following text moves to this position, so the search continues from the
    // same place.
    for (auto at = error.message.find(query); at != std::string::npos; at = error.message.find(query, at)) {
      error.message.erase(at, query.size());
    }
  }
  error.url = clean;
  return error;
}

AppError AppError::from_http(const HttpError& error) {
  if (error.kind == HttpErrorKind::Status && error.status == 429) return AppError::claude_rate_limit();
  return AppError::claude(without_query(error).message);
}

AppError AppError::from_backend_http(const HttpError& error) {
  if (error.kind == HttpErrorKind::Status && error.status == 429) return AppError::claude_rate_limit();
  // Answers with a status other than 429 end here too, so a 500 is also a Network error.
  return AppError::network(without_query(error).message);
}

std::string error_body_fallback_text(const AppError& error) {
  OrderedJson body = OrderedJson::object();
  // Replaces the error's own code, whatever its kind; only the message still tells what failed.
  body["code"] = std::string(error_code_text(ErrorCode::INTERNAL_ERROR));
  body["message"] = error.message();
  return to_json_text(body);
}

std::string error_body_text(const AppError& error) {
  return detail::error_body_text_using(error, [](const OrderedJson& body) { return to_json_text(body); });
}

namespace detail {
std::string error_body_text_using(const AppError& error, const std::function<std::string(const OrderedJson&)>& write) {
  try {
    // Building the body happens inside the try as well, so an exception there also leads to the
    // fallback.
    return write(error.to_serializable().to_json());
  } catch (const std::exception&) {
    return error_body_fallback_text(error);
  }
}
} // namespace detail

std::string content_preview(std::string_view text, std::size_t max_chars) {
  const std::string_view head = utf8_prefix(text, max_chars);
  // Equal sizes mean nothing was cut. "abcdef" with a limit of 3 gives "abc...", so the dots come
  // on top of the limit.
  if (head.size() == text.size()) return std::string(text);
  std::string out(head);
  out += "...";
  return out;
}

bool log_tool_content_from(std::optional<std::string_view> value, bool release_build) {
  if (release_build || !value) return false;
  // The comparison is exact: "TRUE" or "yes" leaves logging off.
  return *value == "1" || *value == "true";
}

bool log_tool_content() {
  // Read once; concurrent first uses wait for the one initialisation (static local).
  static const bool enabled = [] {
    const char* value = std::getenv("CORVELLA_LOG_TOOL_CONTENT");
    // getenv returns null for an unset variable, and a string_view must not be built from null.
    return log_tool_content_from(value ? std::optional<std::string_view>(value) : std::nullopt, build::kRelease);
  }();
  return enabled;
}

std::string LoggableContent::render() const {
  // A flag passed to the constructor overrides the process-wide setting, including its
  // release-build rule. log_tool_content() is evaluated in either case, being an ordinary
  // argument.
  const bool on = enabled_.value_or(log_tool_content());
  if (!on) return {};
  std::string out = "\n[CONTENT] ";
  out += text_;
  return out;
}

} // namespace corvella
