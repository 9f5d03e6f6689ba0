// The request to the OAuth token endpoint: what is sent and how each answer is classed.

#include <gtest/gtest.h>

#include "auth/token/oauth_token.hpp"
#include "auth_test_support.hpp"

namespace corvella {
namespace {

using testing::FakeHttpServer;

// googletest builds a new fixture for each test, so every test has its own server and its count of
// requests starts at zero.
class OAuthTokenRequest : public ::testing::Test {
 protected:
  void SetUp() override { server_.start(); }
  FakeHttpServer server_;
};

TEST_F(OAuthTokenRequest, SendsTheFormInOrderWithoutKeyHeaders) {
  const std::string refresh = auth_test::remember_secret("refresh-secret-1");
  server_.route("POST", "/auth/v1/oauth/token",
                FakeHttpServer::respond(200, R"({"access_token":"A","refresh_token":"R","expires_in":3600})",
                                        "application/json"));
  auto tokens = oauth_token_request(server_.base_url(), refresh_form(refresh, "cid"));
  ASSERT_TRUE(tokens);
  EXPECT_EQ(tokens->access_token, "A");
  EXPECT_EQ(tokens->refresh_token, "R");
  const auto request = server_.last_request();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->target, "/auth/v1/oauth/token");
  // The whole body is compared, so a change in the order of the fields fails the test.
  EXPECT_EQ(request->body, "grant_type=refresh_token&refresh_token=refresh-secret-1&client_id=cid");
  // The client is named by client_id in the form; neither the anon key nor a bearer token goes
  // along.
  EXPECT_EQ(request->header("apikey"), "");
  EXPECT_EQ(request->header("Authorization"), "");
}

// SignInAgain is kept for answers that say the grant itself is dead: any 401, or a 400 with
// invalid_grant. The same error text under 402 gives TryLater, so status and text both count. A
// 200 without a usable pair of tokens is TryLater as well.
TEST_F(OAuthTokenRequest, ClassesEveryFailure) {
  struct Case {
    int status;
    std::string body;
    TokenFailure expected;
  };
  const std::vector<Case> cases = {
      {401, "whatever", TokenFailure::SignInAgain},
      {400, R"({"error":"invalid_grant"})", TokenFailure::SignInAgain},
      {400, R"({"error":"invalid_request"})", TokenFailure::TryLater},
      {402, R"({"error":"invalid_grant"})", TokenFailure::TryLater},
      {503, "", TokenFailure::TryLater},
      {200, R"({"access_token":"A"})", TokenFailure::TryLater}, // no refresh token: unreadable
      {200, "not json", TokenFailure::TryLater},
  };
  for (const auto& c : cases) {
    // Setting the route again replaces the answer of the row before.
    server_.route("POST", "/auth/v1/oauth/token", FakeHttpServer::respond(c.status, c.body, "application/json"));
    auto result = oauth_token_request(server_.base_url(), refresh_form("r", "cid"));
    ASSERT_FALSE(result) << c.status << " " << c.body;
    EXPECT_EQ(result.error(), c.expected) << c.status << " " << c.body;
  }
}

// A 307 repeats the POST with its body, so following it would carry the refresh token to another
// address. The target would answer with valid tokens, which means a followed redirect would show
// up as a success here.
TEST_F(OAuthTokenRequest, DoesNotFollowARedirect) {
  server_.route("POST", "/elsewhere", FakeHttpServer::respond(200, R"({"access_token":"A","refresh_token":"R"})"));
  server_.route("POST", "/auth/v1/oauth/token", FakeHttpServer::redirect(server_.url("/elsewhere"), 307));
  auto result = oauth_token_request(server_.base_url(), refresh_form("r", "cid"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), TokenFailure::TryLater);
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST(OAuthTokenRequestUnreachable, IsTryLater) {
  FakeHttpServer stopped;
  stopped.start();
  // Read while the server runs, so that after stop() the address is well formed but nobody answers
  // there.
  const std::string base = stopped.base_url();
  stopped.stop();
  auto result = oauth_token_request(base, refresh_form("r", "cid"), std::chrono::milliseconds(2000));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), TokenFailure::TryLater);
  EXPECT_NE(auth_test::captured_log().find("[AUTH] OAuth token endpoint not reached"), std::string::npos);
}

} // namespace
} // namespace corvella
