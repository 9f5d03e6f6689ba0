// The start of a browser sign-in: the exact authorize URLs of both flows and the pending flow.

#include <gtest/gtest.h>

#include "auth/web_sign_in/login.hpp"
#include "auth/web_sign_in/pkce.hpp"
#include "auth_test_support.hpp"
#include "util/encoding.hpp"

namespace corvella {
namespace {

// Takes the place of the browser. The URL is recorded before the failure is returned, so a failed
// start can be inspected too. The opener keeps a pointer to this object, which must outlive it.
struct RecordingOpener {
  std::vector<std::string> urls;
  std::optional<std::string> failure;

  BrowserOpener opener() {
    return [this](std::string_view url) -> Result<std::monostate, BrowserOpenError> {
      urls.emplace_back(url);
      if (failure) return fail(BrowserOpenError{*failure});
      return std::monostate{};
    };
  }
};

// The client decides the flow: with one, login() starts the web sign-in, without one the provider
// sign-in. The web address ends in a slash on purpose for the URL checks: the expected redirect
// has one slash before "auth", not two.
Environment environment_with(std::optional<std::string> client) {
  Environment env;
  env.name = EnvironmentName::Test;
  env.supabase = *parse_url("https://abcdefgh.supabase.co");
  env.web = *parse_url("https://web.example.com/");
  env.anon_key = "anon";
  env.project = "abcdefgh";
  env.oauth_client_id = std::move(client);
  return env;
}

TEST(Login, WebSignInOpensTheExactAuthorizeUrl) {
  AuthState state;
  RecordingOpener browser;
  ASSERT_TRUE(login(state, "de", browser.opener(), environment_with(auth_test::kTestClientId)));
  ASSERT_EQ(browser.urls.size(), 1u);
  // Must stop the test on failure, because the lines below dereference both levels.
  ASSERT_TRUE(state.pending && state.pending->web);
  const PkceFlow& flow = *state.pending;
  // The verifier is random and known only after login(). Registering it late is enough, since the
  // guard searches the whole log at the end of the process.
  auth_test::remember_secret(flow.code_verifier);
  EXPECT_EQ(flow.web->client_id, auth_test::kTestClientId);
  // The expected challenge is computed from the verifier of the pending flow, and the state is
  // read from it too. This ties the opened URL to the values that the callback will be checked
  // against.
  EXPECT_EQ(browser.urls[0],
            "https://abcdefgh.supabase.co/auth/v1/oauth/authorize?client_id=" + std::string(auth_test::kTestClientId) +
                "&redirect_uri=corvella%3A%2F%2Fauth%2Fcallback&response_type=code&code_challenge=" +
                code_challenge(flow.code_verifier) + "&code_challenge_method=S256&state=" + flow.web->state +
                "&scope=openid+email");
  // The log names origin and path only.
  const std::string log = auth_test::captured_log();
  // The line break right after the path proves that no query was logged.
  EXPECT_NE(log.find("[AUTH] Opening browser: https://abcdefgh.supabase.co/auth/v1/oauth/authorize\n"),
            std::string::npos);
  EXPECT_NE(log.find("[AUTH] sign-in via web · abcdefgh · OAuth client 11111111"), std::string::npos);
  // The state is not registered as a secret, so its absence is checked here.
  EXPECT_EQ(log.find(flow.web->state), std::string::npos);
}

TEST(Login, ProviderSignInOpensTheExactAuthorizeUrl) {
  AuthState state;
  RecordingOpener browser;
  ASSERT_TRUE(login(state, "pt-BR", browser.opener(), environment_with(std::nullopt)));
  ASSERT_EQ(browser.urls.size(), 1u);
  ASSERT_TRUE(state.pending);
  EXPECT_FALSE(state.pending->web);
  auth_test::remember_secret(state.pending->code_verifier);
  // The redirect target is escaped as one value, so its own "?locale=" turns into %3Flocale%3D and
  // stays inside redirect_to. The method is written s256 here, but S256 in the web flow.
  EXPECT_EQ(browser.urls[0], "https://abcdefgh.supabase.co/auth/v1/authorize?provider=google&code_challenge=" +
                                 code_challenge(state.pending->code_verifier) +
                                 "&code_challenge_method=s256&redirect_to=https%3A%2F%2Fweb.example.com%2Fauth%2F"
                                 "desktop-callback%3Flocale%3Dpt-BR");
}

TEST(Login, TheSecondLoginReplacesTheFirst) {
  AuthState state;
  RecordingOpener browser;
  const Environment env = environment_with(auth_test::kTestClientId);
  ASSERT_TRUE(login(state, "en", browser.opener(), env));
  // A copy is needed, because the second login replaces the flow that holds this text.
  const std::string first_state = state.pending->web->state;
  ASSERT_TRUE(login(state, "en", browser.opener(), env));
  ASSERT_TRUE(state.pending && state.pending->web);
  // With a new state, a link from the first browser page no longer matches and is refused as
  // belonging to another sign-in.
  EXPECT_NE(state.pending->web->state, first_state);
  EXPECT_EQ(browser.urls.size(), 2u);
}

TEST(Login, ABrowserThatCannotOpenFailsAndKeepsTheFlow) {
  AuthState state;
  RecordingOpener browser;
  browser.failure = "no browser here";
  auto started = login(state, "en", browser.opener(), environment_with(std::nullopt));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind(), AppError::Kind::Internal);
  EXPECT_EQ(started.error().text(), "Failed to open browser: no browser here");
  // The flow is stored even though the browser did not open; a later login replaces it.
  EXPECT_TRUE(state.pending);
}

} // namespace
} // namespace corvella
