/*
 * Checks how answers from the auth endpoints turn into a session or an error, and what the client
 * sends to get them. The AuthAnswers tests pass hand-built responses straight to
 * handle_auth_response, so they need no server. The AuthRequests tests run a SupabaseClient
 * against a fake backend, then compare both the returned result and the recorded request. A 200
 * has to hold a complete session object, while an error status is reduced to one message, taken
 * from the body or built from the caller's context.
 */
#include <gtest/gtest.h>

#include "support.hpp"

namespace corvella::supabase {
namespace {

using corvella::testing::FakeBackend;
using namespace testing_support;

const std::string kUser = R"({"id":"u1","email":"a@b.test","email_confirmed_at":"2026-01-01T00:00:00Z"})";

// The fields are pasted in as raw JSON between two commas, so they must be non-empty and carry no
// comma at either end. Passing "expires_in":1 gives
// ..."refresh_token":"rt","expires_in":1,"user":{...}.
std::string session(const std::string& fields_after_tokens, const std::string& user = kUser) {
  return R"({"access_token":"at","refresh_token":"rt",)" + fields_after_tokens + R"(,"user":)" + user + "}";
}

HttpResponse answer(long status, std::string body) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

TEST(AuthAnswers, SuccessfulSessionObjects) {
  const std::string times = R"("expires_in":3600,"expires_at":1767225600,"token_type":"bearer")";
  struct Case {
    std::string name;
    std::string body;
    std::optional<std::string> email;
  };
  // An email that is missing and one that is null both read as nullopt. Unknown members are
  // skipped, both in the session and inside the user.
  const std::vector<Case> cases = {
      {"full", session(times), "a@b.test"},
      {"user without email", session(times, R"({"id":"u1"})"), std::nullopt},
      {"email null, unknown members", session(times + R"(,"extra":{"x":1})", R"({"id":"u1","email":null,"z":[]})"),
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Adds the row's name to a failure message, since the assertions are the same for every row.
    SCOPED_TRACE(c.name);
    auto read = handle_auth_response(answer(200, c.body), "Sign in");
    ASSERT_TRUE(read) << describe(read.error());
    EXPECT_EQ(read->access_token, "at");
    EXPECT_EQ(read->refresh_token, "rt");
    EXPECT_EQ(read->expires_in, 3600);
    EXPECT_EQ(read->expires_at, 1767225600);
    EXPECT_EQ(read->token_type, "bearer");
    EXPECT_EQ(read->user.id, "u1");
    EXPECT_EQ(read->user.email, c.email);
  }
}

TEST(AuthAnswers, UnreadableSessionObjects) {
  // Every unreadable body gives this same text. The "Sign in" context does not appear in it,
  // unlike in the fallback message for error statuses.
  const AppError invalid = AppError::supabase("Invalid auth response: error decoding response body");
  // The number rows mark the limits of an integer field: 3600.0 is refused although its value is
  // whole, and 9223372036854775808 is one more than a signed 64-bit integer can hold. A repeated
  // member is an error too, rather than the first or last value winning.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no expires_at", session(R"("expires_in":3600,"token_type":"bearer")")},
      {"token_type null", session(R"("expires_in":3600,"expires_at":1,"token_type":null)")},
      {"no token_type", session(R"("expires_in":3600,"expires_at":1)")},
      {"user without id", session(R"("expires_in":3600,"expires_at":1,"token_type":"b")", R"({"email":"a@b"})")},
      {"fraction", session(R"("expires_in":3600.0,"expires_at":1,"token_type":"b")")},
      {"too large", session(R"("expires_in":9223372036854775808,"expires_at":1,"token_type":"b")")},
      {"wrong type", session(R"("expires_in":"3600","expires_at":1,"token_type":"b")")},
      {"repeated member", session(R"("expires_in":1,"expires_in":2,"expires_at":1,"token_type":"b")")},
      {"trailing text", session(R"("expires_in":1,"expires_at":1,"token_type":"b")") + " x"},
      {"not JSON", "<html></html>"},
      {"empty", ""},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    auto read = handle_auth_response(answer(200, body), "Sign in");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), invalid);
  }
  // White space after the object is accepted, whereas the " x" in the table above is not.
  auto trailing_space = handle_auth_response(
      answer(200, session(R"("expires_in":1,"expires_at":1,"token_type":"b")") + " \n"), "Sign in");
  EXPECT_TRUE(trailing_space);
}

// The message comes from error_description, then msg, then error, and last from the context
// followed by " failed". With error "e" and msg "Password too short", msg wins.
TEST(AuthAnswers, ErrorMessagePrecedence) {
  struct Case {
    long status;
    std::string body;
    std::string context;
    std::string message;
  };
  // A null member counts as absent, so the next one in order is used. A member of the wrong type
  // spoils the whole body: with msg 5 and error "e" the result is "Sign in failed", not "e".
  const std::vector<Case> cases = {
      {400, R"({"error":"invalid_grant","error_description":"Invalid login credentials","msg":"m"})", "Sign in",
       "Invalid login credentials"},
      {422, R"({"error":"e","msg":"Password too short"})", "Sign in", "Password too short"},
      {422, R"({"msg":"only msg"})", "Sign in", "only msg"},
      {400, R"({"error":"invalid_grant"})", "Token refresh", "invalid_grant"},
      {400, R"({"error":null,"error_description":null,"msg":"m"})", "Sign in", "m"},
      {400, "{}", "Sign in", "Sign in failed"},
      {500, "", "Token refresh", "Token refresh failed"},
      {502, "<html>bad gateway</html>", "Sign in", "Sign in failed"},
      {400, R"({"msg":5,"error":"e"})", "Sign in", "Sign in failed"},
      {401, R"({"msg":"Invalid JWT"})", "Token refresh", "Invalid JWT"},
      {403, "[]", "Sign in", "Sign in failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto read = handle_auth_response(answer(c.status, c.body), c.context);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), AppError::supabase(c.message)); // never Unauthorized, 401 included
  }
}

TEST(AuthRequests, PasswordSignInAndRefreshAgainstTheFakeBackend) {
  FakeBackend backend("anon");
  backend.add_user("u1", "a@b.test", "pw-1");
  backend.start();
  const SupabaseClient client(backend.url(), "anon", "http://web.invalid");

  auto signed_in = client.sign_in_with_password("a@b.test", "pw-1");
  ASSERT_TRUE(signed_in) << describe(signed_in.error());
  EXPECT_EQ(signed_in->user.id, "u1");
  auto request = backend.server().last_request();
  EXPECT_EQ(request->method, "POST");
  // Both grants share one path and differ only in the query, so the full target is compared here
  // and for the renewal below.
  EXPECT_EQ(request->target, "/auth/v1/token?grant_type=password");
  EXPECT_EQ(request->header("apikey"), "anon");
  EXPECT_EQ(request->header("Content-Type"), "application/json");
  // Signing in happens before there is a user token, so apikey is the only credential header.
  EXPECT_FALSE(request->headers.contains("Authorization"));
  EXPECT_EQ(request->body, R"({"email":"a@b.test","password":"pw-1"})");

  auto wrong = client.sign_in_with_password("a@b.test", "nope");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), AppError::supabase("Invalid login credentials"));

  // Uses up the refresh token from the sign-in, which the last step of this test depends on.
  auto renewed = client.refresh_session(signed_in->refresh_token);
  ASSERT_TRUE(renewed) << describe(renewed.error());
  EXPECT_NE(renewed->access_token, signed_in->access_token);
  request = backend.server().last_request();
  EXPECT_EQ(request->target, "/auth/v1/token?grant_type=refresh_token");
  EXPECT_EQ(request->body, R"({"refresh_token":")" + signed_in->refresh_token + R"("})");
  EXPECT_FALSE(request->headers.contains("Authorization"));

  // The same refresh token a second time: the backend has replaced it, so it is refused, and the
  // backend's own message reaches the caller.
  auto reused = client.refresh_session(signed_in->refresh_token);
  ASSERT_FALSE(reused);
  EXPECT_EQ(reused.error(), AppError::supabase("Invalid Refresh Token: Refresh Token Not Found"));
}

TEST(AuthRequests, TokenEndpointDoesNotFollowRedirects) {
  FakeBackend backend("anon");
  backend.start();
  // A 307 keeps the method and body, so a client that followed it would send the refresh token on
  // to the new address.
  backend.server().route("POST", "/auth/v1/token", corvella::testing::FakeHttpServer::redirect("/elsewhere", 307));
  const SupabaseClient client(backend.url(), "anon", "http://web.invalid");
  auto result = client.refresh_session("rt");
  ASSERT_FALSE(result);
  // The redirect is treated as a failed answer. It brings no usable message, so the text is built
  // from the context.
  EXPECT_EQ(result.error(), AppError::supabase("Token refresh failed"));
  // One recorded request shows that /elsewhere was never called; the error alone would not prove
  // it.
  EXPECT_EQ(backend.server().requests().size(), 1u);
}

} // namespace
} // namespace corvella::supabase
