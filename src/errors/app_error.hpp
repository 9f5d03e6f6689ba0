#pragma once

// AppError: the one error type of the desktop program's commands and of the operations behind them.
// At the command boundary an AppError becomes the error body (SerializableError), written as compact
// JSON text that the front end receives as a string and parses itself.
//
//   AppResult<Profile> load_profile();
//   return fail(AppError::supabase("Not authenticated"));
//   return fail(AppError::unauthorized());
//   std::string answer = error_body_text(error);   // {"code":"UNAUTHORIZED","message":...,"details":null}
//
// The module also holds the logging helpers that decide how much of a tool's input and output reaches
// a log line (content_preview, LoggableContent).

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "util/json.hpp"
#include "util/record.hpp"
#include "util/result.hpp"
#include "util/text.hpp" // quoted_text

namespace corvella {

struct HttpError;

// Failure of the notes service; its codes replace the code of the AppError kind Notes.
enum class NotesFailure { NotFound, Conflict, TooLarge, Unavailable };

std::string_view notes_failure_text(NotesFailure failure);
// The kind's name, e.g. "TooLarge" (diagnostic rendering).
std::string_view notes_failure_name(NotesFailure failure);

// Error codes of the error body, in their declared order (which differs from the order of the kinds:
// LOCK_TIMEOUT stands before SUPABASE_ERROR).
enum class ErrorCode {
  CONFIG_ERROR,
  DATABASE_ERROR,
  CLAUDE_ERROR,
  RATE_LIMITED,
  CANCELLED,
  FILE_ERROR,
  VALIDATION_ERROR,
  KEYCHAIN_ERROR,
  SESSION_ERROR,
  CSV_ERROR,
  IMPORT_ERROR,
  PREFLIGHT_FAILED,
  LOCK_TIMEOUT,
  SUPABASE_ERROR,
  NETWORK_ERROR,
  AUTH_FAILED,
  AUTH_ERROR,
  UNAUTHORIZED,
  REALTIME_ERROR,
  INTERNAL_ERROR,
  NOTE_NOT_FOUND,
  NOTE_CONFLICT,
  NOTE_TOO_LARGE,
  NOTES_UNAVAILABLE,
  DOCUMENT_HTTP,
};

// The upper-case text of a code, exactly as it is written in JSON.
std::string_view error_code_text(ErrorCode code);
OrderedJson write_error_code(const ErrorCode& code);
ErrorCode notes_failure_code(NotesFailure failure);

// The error body as the front end receives it; "status" only when a status is present.
struct SerializableError {
  ErrorCode code = ErrorCode::INTERNAL_ERROR;
  std::string message;
  std::optional<std::string> details;
  std::optional<std::uint16_t> status;

  static constexpr auto json_fields() {
    using R = SerializableError;
    return record::describe<R>("SerializableError", Wording::Named,
                               record::required("code", &R::code).write_with(&write_error_code),
                               record::required("message", &R::message), record::nullable("details", &R::details),
                               record::optional("status", &R::status));
  }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const SerializableError&) const = default;
};

class AppError {
 public:
  // The 22 kinds, in their fixed order.
  enum class Kind {
    Config,
    Database,
    Claude,
    ClaudeRateLimit,
    Cancelled,
    File,
    Validation,
    Keychain,
    Session,
    Csv,
    Import,
    PreflightFailed,
    Supabase,
    Network,
    AuthFailed,
    Auth,
    Unauthorized,
    Realtime,
    LockTimeout,
    Internal,
    Notes,
    DocumentHttp,
  };
  static constexpr int kKindCount = 22;

  // Kinds with a text payload.
  static AppError config(std::string text) { return {Kind::Config, std::move(text)}; }
  static AppError database(std::string text) { return {Kind::Database, std::move(text)}; }
  static AppError claude(std::string text) { return {Kind::Claude, std::move(text)}; }
  static AppError file(std::string text) { return {Kind::File, std::move(text)}; }
  static AppError validation(std::string text) { return {Kind::Validation, std::move(text)}; }
  static AppError keychain(std::string text) { return {Kind::Keychain, std::move(text)}; }
  static AppError session(std::string text) { return {Kind::Session, std::move(text)}; }
  static AppError csv(std::string text) { return {Kind::Csv, std::move(text)}; }
  static AppError import(std::string text) { return {Kind::Import, std::move(text)}; }
  static AppError preflight_failed(std::string text) { return {Kind::PreflightFailed, std::move(text)}; }
  static AppError supabase(std::string text) { return {Kind::Supabase, std::move(text)}; }
  static AppError network(std::string text) { return {Kind::Network, std::move(text)}; }
  static AppError auth_failed(std::string text) { return {Kind::AuthFailed, std::move(text)}; }
  static AppError auth(std::string text) { return {Kind::Auth, std::move(text)}; }
  static AppError realtime(std::string text) { return {Kind::Realtime, std::move(text)}; }
  static AppError internal(std::string text) { return {Kind::Internal, std::move(text)}; }
  // Kinds without payload.
  static AppError claude_rate_limit() { return AppError(Kind::ClaudeRateLimit); }
  static AppError cancelled() { return AppError(Kind::Cancelled); }
  static AppError unauthorized() { return AppError(Kind::Unauthorized); }
  static AppError lock_timeout() { return AppError(Kind::LockTimeout); }
  // Kinds with their own payload.
  static AppError notes(NotesFailure failure) { return AppError(failure); }
  static AppError document_http(std::uint16_t status) { return AppError(status); }

  // An HTTP-client failure passed on unchanged: an answer with status 429 becomes ClaudeRateLimit
  // whatever service answered; anything else becomes Claude with the failure's text, its URL without
  // query.
  static AppError from_http(const HttpError& error);
  // The same for a request to the hosted backend or the web platform: a failure to reach it (no
  // answer) is a Network error with the failure's text, its URL without query, never a model error;
  // an answer 429 is ClaudeRateLimit as above.
  static AppError from_backend_http(const HttpError& error);

  // Any kind by value. Text kinds take `text`; Notes and DocumentHttp must use their own factories
  // (a text given for a kind without text payload is dropped).
  static AppError of_kind(Kind kind, std::string text = {});

  Kind kind() const { return kind_; }
  // The text payload; empty for kinds without one.
  const std::string& text() const;
  // The Notes payload; present only for Notes.
  std::optional<NotesFailure> notes_failure() const;
  // The DocumentHttp payload; present only for DocumentHttp.
  std::optional<std::uint16_t> status() const;

  ErrorCode code() const;
  // The display text, e.g. "Configuration error: missing file".
  std::string message() const;
  // The diagnostic rendering for log lines that print the value: the kind's name and the payload,
  // e.g. Config("missing file"), Notes(TooLarge), DocumentHttp(404), Unauthorized.
  std::string debug_string() const;
  // The hint shown to the person, for ClaudeRateLimit and LockTimeout only.
  std::optional<std::string> details() const;

  SerializableError to_serializable() const;

  bool operator==(const AppError&) const = default;

 private:
  AppError(Kind kind, std::string text) : kind_(kind), payload_(std::move(text)) {}
  explicit AppError(Kind kind) : kind_(kind) {}
  explicit AppError(NotesFailure failure) : kind_(Kind::Notes), payload_(failure) {}
  explicit AppError(std::uint16_t status) : kind_(Kind::DocumentHttp), payload_(status) {}

  Kind kind_;
  std::variant<std::monostate, std::string, NotesFailure, std::uint16_t> payload_;
};

// Writes the diagnostic rendering (debug_string), so test failures show the kind and payload.
std::ostream& operator<<(std::ostream& out, const AppError& error);

template <typename T>
using AppResult = Result<T, AppError>;

// The kind's name, e.g. "ClaudeRateLimit".
std::string_view app_error_kind_name(AppError::Kind kind);

// The command's failure answer: the compact JSON text of the error body. Should writing the body fail,
// the text is {"code":"INTERNAL_ERROR","message":<display text>}.
std::string error_body_text(const AppError& error);

// The same failure with the query string (and fragment) removed from its URL, also where the URL
// stands in its message. Use it before an HTTP failure goes into an error text or a log line.
HttpError without_query(HttpError error);

namespace detail {
// error_body_text with the JSON writer given, so that a failing writer can be tested.
std::string error_body_text_using(const AppError& error, const std::function<std::string(const OrderedJson&)>& write);
} // namespace detail

// The fallback answer used when the body cannot be written: only "code" INTERNAL_ERROR and "message".
std::string error_body_fallback_text(const AppError& error);

// A short form of a text for log lines: the first max_chars characters (never cutting a multi-byte
// character), followed by "..." when the text is longer.
std::string content_preview(std::string_view text, std::size_t max_chars);

// Whether tool inputs and outputs are written to the log: CORVELLA_LOG_TOOL_CONTENT is "1" or "true",
// read once per process. Honoured only in development builds (a release build never logs content).
bool log_tool_content();

// Test seam: the decision taken for a given value of CORVELLA_LOG_TOOL_CONTENT (absent = unset).
bool log_tool_content_from(std::optional<std::string_view> value, bool release_build);

// Display wrapper around a borrowed tool input or output. Renders as nothing when log_tool_content()
// is off, else as a line break, "[CONTENT] " and the whole text. The text must outlive the wrapper.
class LoggableContent {
 public:
  explicit LoggableContent(std::string_view text) : text_(text) {}
  LoggableContent(std::string_view text, bool enabled) : text_(text), enabled_(enabled) {}

  std::string render() const;

 private:
  std::string_view text_;
  std::optional<bool> enabled_;
};

} // namespace corvella

template <>
struct fmt::formatter<corvella::LoggableContent> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const corvella::LoggableContent& content, FormatContext& ctx) const {
    const std::string text = content.render();
    return fmt::formatter<std::string_view>::format(text, ctx);
  }
};

template <>
struct fmt::formatter<corvella::AppError> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const corvella::AppError& error, FormatContext& ctx) const {
    const std::string text = error.message();
    return fmt::formatter<std::string_view>::format(text, ctx);
  }
};
