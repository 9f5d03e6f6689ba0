/*
 * Checks how AppError values turn into the JSON bodies, messages and diagnostic texts that callers
 * see, and how HTTP failures turn into AppError values. Tables pair an error with its exact
 * expected text, and table positions are compared with the enum values, so both wording and enum
 * order are fixed here. A second group covers previews and optional logging of content. The last
 * group builds HttpError values by hand, plus one from a real failed request, and checks the kind
 * chosen and that the URL's query is removed.
 */
#include "errors/app_error.hpp"

#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "http/http.hpp"

namespace corvella {
namespace {

using Kind = AppError::Kind;

// An error and its complete body. The comparison is on text, so the order of code, message,
// details and status counts as well as their values.
struct BodyCase {
  AppError error;
  std::string body;
};

// One row per kind, in the fixed order of the kinds.
std::vector<BodyCase> body_cases() {
  // A row's position must equal the number of its Kind, so a new kind needs its row at the
  // matching place. The details field is written as null when there is nothing to say, but status
  // appears only for document_http and is otherwise left out.
  return {
      {AppError::config("bad"), R"({"code":"CONFIG_ERROR","message":"Configuration error: bad","details":null})"},
      {AppError::database("x"), R"({"code":"DATABASE_ERROR","message":"Database error: x","details":null})"},
      {AppError::claude("x"), R"({"code":"CLAUDE_ERROR","message":"Claude API error: x","details":null})"},
      {AppError::claude_rate_limit(),
       R"({"code":"RATE_LIMITED","message":"Claude API rate limited - please wait and retry","details":"Wait 60 seconds before retrying"})"},
      {AppError::cancelled(), R"({"code":"CANCELLED","message":"Operation cancelled by user","details":null})"},
      {AppError::file("x"), R"({"code":"FILE_ERROR","message":"File error: x","details":null})"},
      {AppError::validation("x"), R"({"code":"VALIDATION_ERROR","message":"Validation error: x","details":null})"},
      {AppError::keychain("x"), R"({"code":"KEYCHAIN_ERROR","message":"Keychain error: x","details":null})"},
      {AppError::session("x"), R"({"code":"SESSION_ERROR","message":"Session error: x","details":null})"},
      {AppError::csv("x"), R"({"code":"CSV_ERROR","message":"CSV error: x","details":null})"},
      {AppError::import("x"), R"({"code":"IMPORT_ERROR","message":"Import error: x","details":null})"},
      {AppError::preflight_failed("x"),
       R"({"code":"PREFLIGHT_FAILED","message":"Pre-flight check failed: x","details":null})"},
      {AppError::supabase("x"), R"({"code":"SUPABASE_ERROR","message":"Supabase error: x","details":null})"},
      {AppError::network("x"), R"({"code":"NETWORK_ERROR","message":"Network error: x","details":null})"},
      {AppError::auth_failed("x"), R"({"code":"AUTH_FAILED","message":"Authentication failed: x","details":null})"},
      {AppError::auth("x"), R"({"code":"AUTH_ERROR","message":"Authentication error: x","details":null})"},
      {AppError::unauthorized(), R"({"code":"UNAUTHORIZED","message":"Unauthorized - please sign in","details":null})"},
      {AppError::realtime("x"), R"({"code":"REALTIME_ERROR","message":"Realtime connection error: x","details":null})"},
      {AppError::lock_timeout(),
       R"({"code":"LOCK_TIMEOUT","message":"Database lock timeout - another process may be using the table","details":"Check if another Vireon process is running imports"})"},
      {AppError::internal("x"), R"({"code":"INTERNAL_ERROR","message":"Internal error: x","details":null})"},
      {AppError::notes(NotesFailure::TooLarge),
       R"({"code":"NOTE_TOO_LARGE","message":"Notes: note too large","details":null})"},
      {AppError::document_http(404),
       R"({"code":"DOCUMENT_HTTP","message":"Documents API answered HTTP 404","details":null,"status":404})"},
  };
}

TEST(AppError, BodyOfEveryKindInFixedOrder) {
  const auto cases = body_cases();
  // Adding a kind without extending the table fails here, before the loop compares anything.
  ASSERT_EQ(cases.size(), static_cast<std::size_t>(AppError::kKindCount));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].body);
    // For example, the file error is the sixth row, so its kind must have the value 5.
    EXPECT_EQ(static_cast<std::size_t>(cases[i].error.kind()), i);
    EXPECT_EQ(error_body_text(cases[i].error), cases[i].body);
  }
}

// One kind, Notes, covers four failures, and the code in the body comes from the failure and not
// from the kind. That is why there are 25 error codes for 22 kinds.
TEST(AppError, NotesFailuresUseTheirOwnCodes) {
  const std::vector<std::pair<NotesFailure, std::string>> cases{
      {NotesFailure::NotFound, R"({"code":"NOTE_NOT_FOUND","message":"Notes: note not found","details":null})"},
      {NotesFailure::Conflict, R"({"code":"NOTE_CONFLICT","message":"Notes: note changed elsewhere","details":null})"},
      {NotesFailure::TooLarge, R"({"code":"NOTE_TOO_LARGE","message":"Notes: note too large","details":null})"},
      {NotesFailure::Unavailable,
       R"({"code":"NOTES_UNAVAILABLE","message":"Notes: notes API not available on this server","details":null})"},
  };
  for (const auto& [failure, body] : cases) EXPECT_EQ(error_body_text(AppError::notes(failure)), body);
}

TEST(AppError, ErrorCodesInDeclaredOrder) {
  // This order is not the order of the kinds: LOCK_TIMEOUT stands at index 12 here, while the lock
  // timeout kind has the value 18. One enum must not be cast to the other.
  const std::vector<std::string_view> expected{
      "CONFIG_ERROR",   "DATABASE_ERROR",   "CLAUDE_ERROR",   "RATE_LIMITED",      "CANCELLED",
      "FILE_ERROR",     "VALIDATION_ERROR", "KEYCHAIN_ERROR", "SESSION_ERROR",     "CSV_ERROR",
      "IMPORT_ERROR",   "PREFLIGHT_FAILED", "LOCK_TIMEOUT",   "SUPABASE_ERROR",    "NETWORK_ERROR",
      "AUTH_FAILED",    "AUTH_ERROR",       "UNAUTHORIZED",   "REALTIME_ERROR",    "INTERNAL_ERROR",
      "NOTE_NOT_FOUND", "NOTE_CONFLICT",    "NOTE_TOO_LARGE", "NOTES_UNAVAILABLE", "DOCUMENT_HTTP"};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The cast relies on the codes being numbered from 0 without gaps.
    EXPECT_EQ(error_code_text(static_cast<ErrorCode>(i)), expected[i]);
  }
}

// The expected text is a raw literal, so its \n is a backslash and a letter, as JSON requires,
// while the message itself holds a real newline.
TEST(AppError, MessageWithQuotesIsEscapedInBody) {
  EXPECT_EQ(error_body_text(AppError::file("a \"b\"\n")),
            R"({"code":"FILE_ERROR","message":"File error: a \"b\"\n","details":null})");
}

// Passes in a writer that throws, to reach a path that ordinary errors do not. The result must
// still be a valid body: the code becomes INTERNAL_ERROR whatever the kind, the message is kept,
// and details and status are dropped.
TEST(AppError, FallbackBodyWhenWritingFails) {
  const auto failing = [](const OrderedJson&) -> std::string { throw std::runtime_error("writer failed"); };
  EXPECT_EQ(detail::error_body_text_using(AppError::document_http(500), failing),
            R"({"code":"INTERNAL_ERROR","message":"Documents API answered HTTP 500"})");
  // The fallback does not have the JSON writer to escape for it, so quotes in the message are
  // checked separately.
  EXPECT_EQ(detail::error_body_text_using(AppError::config("say \"hi\""), failing),
            R"({"code":"INTERNAL_ERROR","message":"Configuration error: say \"hi\""})");
}

// The diagnostic form gives the kind's name with its payload in parentheses, quoted and escaped if
// it is text. A kind without payload has no parentheses. Formatting with fmt gives the user-facing
// message instead.
TEST(AppError, DiagnosticRendering) {
  EXPECT_EQ(AppError::config("a \"b\"").debug_string(), R"(Config("a \"b\""))");
  EXPECT_EQ(AppError::notes(NotesFailure::TooLarge).debug_string(), "Notes(TooLarge)");
  EXPECT_EQ(AppError::document_http(404).debug_string(), "DocumentHttp(404)");
  EXPECT_EQ(AppError::unauthorized().debug_string(), "Unauthorized");
  EXPECT_EQ(fmt::format("{}", AppError::unauthorized()), "Unauthorized - please sign in");
}

// The plain fields behind the body. Missing details are an empty optional here and become null
// only when the JSON is written.
TEST(AppError, SerializableFields) {
  const auto body = AppError::document_http(404).to_serializable();
  EXPECT_EQ(body.code, ErrorCode::DOCUMENT_HTTP);
  EXPECT_EQ(body.message, "Documents API answered HTTP 404");
  EXPECT_EQ(body.details, std::nullopt);
  EXPECT_EQ(body.status, std::optional<std::uint16_t>(404));
}

TEST(ContentPreview, CountsCharactersNotBytes) {
  // At exactly the limit the text is returned unchanged. One character more, and the first 100 are
  // kept and followed by three dots, so the result can be longer than the limit.
  const std::string hundred(100, 'a');
  EXPECT_EQ(content_preview("abc", 100), "abc");
  EXPECT_EQ(content_preview(hundred, 100), hundred);
  EXPECT_EQ(content_preview(hundred + "b", 100), hundred + "...");
  // Three letters of two bytes each with a limit of 2: four bytes are kept. Counting bytes would
  // leave a single letter, and an odd limit could cut one in half.
  EXPECT_EQ(content_preview("\xc3\xa4\xc3\xb6\xc3\xbc", 2), "\xc3\xa4\xc3\xb6...");
  EXPECT_EQ(content_preview("", 0), "");
}

// The first argument is the switch's text and the second says whether this is a release build.
// Only the exact values "1" and "true" switch logging on here; other spellings, an empty text and
// a missing value leave it off.
TEST(LoggableContent, SwitchValues) {
  EXPECT_TRUE(log_tool_content_from("1", false));
  EXPECT_TRUE(log_tool_content_from("true", false));
  EXPECT_FALSE(log_tool_content_from(std::nullopt, false));
  EXPECT_FALSE(log_tool_content_from("", false));
  EXPECT_FALSE(log_tool_content_from("TRUE", false));
  EXPECT_FALSE(log_tool_content_from("yes", false));
  // A release build never logs content.
  EXPECT_FALSE(log_tool_content_from("1", true));
}

// When on, the object renders its own line break and tag before the text; when off, it renders
// nothing. Log formats can therefore end with it directly, with no separator that would remain
// when it is off. The 300 characters appear uncut.
TEST(LoggableContent, RendersTaggedFullTextOnlyWhenOn) {
  const std::string result(300, 'r');
  EXPECT_EQ(fmt::format("Tool result: {} ({}, {} bytes, fingerprint {}){}", "t", "ok", 300, "ab",
                        LoggableContent(result, true)),
            "Tool result: t (ok, 300 bytes, fingerprint ab)\n[CONTENT] " + result);
  EXPECT_EQ(fmt::format("Tool result: {}{}", "t", LoggableContent(result, false)), "Tool result: t");
}

// Builds a failure without any network. Failures that never got an answer use status 0.
HttpError http_failure(HttpErrorKind kind, long status, std::string url, std::string message) {
  HttpError error;
  error.kind = kind;
  error.status = status;
  error.url = std::move(url);
  error.message = std::move(message);
  return error;
}

// Status 429 is recognised before anything else, even from a database address. Any other failure
// shown here becomes a Claude error, so callers talking to the hosted backend need
// from_backend_http.
TEST(AppErrorFromHttp, RateLimitFromAnyServiceAndClaudeOtherwise) {
  EXPECT_EQ(AppError::from_http(http_failure(HttpErrorKind::Status, 429, "https://db.example/rest/v1/t",
                                             "HTTP 429 from https://db.example/rest/v1/t")),
            AppError::claude_rate_limit());
  EXPECT_EQ(AppError::from_http(
                http_failure(HttpErrorKind::Status, 500, "https://a.example/x", "HTTP 500 from https://a.example/x")),
            AppError::claude("HTTP 500 from https://a.example/x"));
  EXPECT_EQ(AppError::from_http(http_failure(HttpErrorKind::Connect, 0, "http://127.0.0.1:9/x",
                                             "could not connect to http://127.0.0.1:9/x")),
            AppError::claude("could not connect to http://127.0.0.1:9/x"));
}

// The hosted backend unreachable is a network failure with the code NETWORK_ERROR, never a model error;
// its answers 429 stay RATE_LIMITED.
TEST(AppErrorFromHttp, BackendFailureToReachIsNetwork) {
  // The code is stored with its JSON quotes, so the search below matches the complete value and
  // not part of a message.
  struct Case {
    HttpError failure;
    AppError expected;
    std::string_view code;
  };
  // The first row also has a query in its URL, and the expected message ends before the question
  // mark, so this conversion removes queries as from_http does.
  const Case cases[] = {
      {http_failure(HttpErrorKind::Connect, 0, "http://127.0.0.1:9/rest/v1/chat_sessions?select=*",
                    "could not connect to http://127.0.0.1:9/rest/v1/chat_sessions?select=*"),
       AppError::network("could not connect to http://127.0.0.1:9/rest/v1/chat_sessions"), R"("NETWORK_ERROR")"},
      {http_failure(HttpErrorKind::Timeout, 0, "https://db.example/rest/v1/t",
                    "timed out: https://db.example/rest/v1/t"),
       AppError::network("timed out: https://db.example/rest/v1/t"), R"("NETWORK_ERROR")"},
      {http_failure(HttpErrorKind::Status, 429, "https://db.example/rest/v1/t",
                    "HTTP 429 from https://db.example/rest/v1/t"),
       AppError::claude_rate_limit(), R"("RATE_LIMITED")"},
  };
  for (const auto& c : cases) {
    const AppError error = AppError::from_backend_http(c.failure);
    EXPECT_EQ(error, c.expected) << c.failure.message;
    EXPECT_NE(error_body_text(error).find(c.code), std::string::npos) << c.failure.message;
  }
}

TEST(AppErrorFromHttp, QueryNeverReachesTheText) {
  // The query occurs both in the URL field and in the middle of the message. Only the part from
  // the question mark up to the next space may go: the word "failed" after it must remain.
  const HttpError failure = http_failure(HttpErrorKind::Other, 0, "https://a.example/rest/v1/t?id=eq.42&apikey=k",
                                         "request to https://a.example/rest/v1/t?id=eq.42&apikey=k failed");
  const AppError error = AppError::from_http(failure);
  EXPECT_EQ(error, AppError::claude("request to https://a.example/rest/v1/t failed"));
  // The helper cleans both fields, since either could end up in a log or an error text.
  const HttpError clean = without_query(failure);
  EXPECT_EQ(clean.url, "https://a.example/rest/v1/t");
  EXPECT_EQ(clean.message.find('?'), std::string::npos);
  EXPECT_EQ(clean.message.find("apikey"), std::string::npos);
  // A failure without query is unchanged.
  EXPECT_EQ(without_query(clean).message, clean.message);
}

// The cases above use messages written by hand. This one takes the message from the transport
// itself, so it also covers wording the tests do not control.
TEST(AppErrorFromHttp, RealTransportFailureHasNoQuery) {
  HttpRequest request;
  // The test needs a refused connection, so it assumes that nothing listens on port 1 of the local
  // machine.
  request.url = "http://127.0.0.1:1/path?token=secret";
  // Limits the wait if the connection attempt hangs instead of being refused.
  request.timeout = std::chrono::seconds(5);
  const auto response = http_perform(request);
  ASSERT_FALSE(response);
  const AppError error = AppError::from_http(response.error());
  EXPECT_EQ(error.kind(), AppError::Kind::Claude);
  EXPECT_EQ(error.message().find("secret"), std::string::npos);
  EXPECT_EQ(error.message().find('?'), std::string::npos);
}

} // namespace
} // namespace corvella
