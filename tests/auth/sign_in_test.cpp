// The completion of a browser sign-in: the web sign-in end to end from the opened URL to the stored
// tokens, the callback table, and the provider sign-in's code exchange.

#include <gtest/gtest.h>

#include "auth/sign_in_completion.hpp"
#include "auth/token/jwt.hpp"
#include "auth/web_sign_in/login.hpp"
#include "auth_test_support.hpp"
#include "config/credentials.hpp"
#include "organizations/organization.hpp"

namespace corvella {
namespace {

using auth_test::remember_secret;

// Must name the project of test_environment(), because the tests look up under these keys what the
// sign-in has stored.
const std::string kAccess = token_key(kSupabaseAccessTokenBase, "testproj");
const std::string kRefresh = token_key(kSupabaseRefreshTokenBase, "testproj");
// The web flow answers its failures with this one text, whatever the cause. The provider flow
// passes on the specific reason instead.
constexpr const char* kSignInAgain = "Sign-in did not complete. Please sign in again.";

class SignInTest : public ::testing::Test {
 protected:
  // The backend and the OAuth server are shared by the whole process, so their scripts and
  // recorded requests are cleared before each test. The credential store and the sign-in state are
  // new each time.
  void SetUp() override {
    auth_test::test_environment();
    auth_test::oauth().reset();
    auth_test::backend_server().clear_requests();
    store_ = std::make_shared<InMemoryCredentialStore>();
    install_credential_store(store_);
  }

  // Starts a web sign-in and returns the URL the browser was sent to.
  std::string start_web_sign_in() {
    std::string opened;
    auto started = login(state_, "en", [&](std::string_view url) -> Result<std::monostate, BrowserOpenError> {
      // Copies the text, because the view need not stay valid after the call.
      opened = url;
      return std::monostate{};
    });
    EXPECT_TRUE(started);
    // EXPECT_TRUE does not stop the helper, so a failed login must not lead to reading an empty
    // flow.
    if (state_.pending) remember_secret(state_.pending->code_verifier);
    return opened;
  }
  // The browser's answer for the person, with the code remembered as a secret.
  std::string approve(const std::string& opened, const std::string& user, const std::string& email) {
    const std::string link = auth_test::oauth().approve(opened, user, email);
    const auto params = query_parameters(link.substr(link.find('?') + 1));
    // Relies on the fake server putting a code in its link; there is no check for a missing one.
    remember_secret(params.find("code")->second);
    return link;
  }
  // A failed read and a missing entry both come back as nullopt, so this helper cannot tell them
  // apart.
  std::optional<std::string> stored(const std::string& account) {
    auto read = store_->read(account);
    return read ? *read : std::nullopt;
  }
  // Compares the path without the query, so the provider exchange with its "?grant_type=pkce" is
  // found as well. The result holds copies and survives a later clear_requests().
  std::vector<testing::RecordedRequest> requests_to(const std::string& path) {
    std::vector<testing::RecordedRequest> out;
    for (auto& r : auth_test::backend_server().requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
  void start_provider_sign_in(const std::string& verifier) {
    std::lock_guard lock(state_.mutex);
    // Leaving out the web part is what makes handle_callback treat the link as a provider
    // callback.
    state_.pending = PkceFlow{remember_secret(verifier), std::nullopt};
  }

  AuthState state_;
  std::shared_ptr<InMemoryCredentialStore> store_;
};

TEST_F(SignInTest, WebSignInFromOpenedUrlToStoredTokens) {
  const std::string opened = start_web_sign_in();
  // Copied now, because handle_callback clears the flow and the verifier is needed for the
  // comparison below.
  const std::string verifier = state_.pending->code_verifier;
  const std::string link = approve(opened, "user-9", "p@example.com");

  auto user = handle_callback(link, state_);
  ASSERT_TRUE(user) << user.error().message();
  EXPECT_EQ(*user, (AuthUser{"user-9", "p@example.com", std::nullopt}));
  EXPECT_EQ(to_json_text(user->to_json()), R"({"id":"user-9","email":"p@example.com"})");
  EXPECT_FALSE(state_.pending);

  const auto access = stored(kAccess);
  const auto refresh = stored(kRefresh);
  ASSERT_TRUE(access && refresh);
  // The fake server makes up these tokens during the exchange, so they cannot be registered any
  // earlier.
  remember_secret(*access);
  remember_secret(*refresh);
  EXPECT_EQ(claim(*access, "sub"), "user-9");

  const auto sent = requests_to("/auth/v1/oauth/token");
  ASSERT_EQ(sent.size(), 1u);
  const auto code = query_parameters(link.substr(link.find('?') + 1)).find("code")->second;
  // The exchange repeats the redirect address of the authorize URL, as OAuth requires, and shows
  // the verifier whose challenge was sent there. The code is the one from the link, passed on
  // unchanged.
  EXPECT_EQ(sent[0].body, "grant_type=authorization_code&code=" + code +
                              "&redirect_uri=corvella%3A%2F%2Fauth%2Fcallback&client_id=" + auth_test::kTestClientId +
                              "&code_verifier=" + verifier);
  EXPECT_NE(auth_test::captured_log().find("[AUTH] Signed in through the web: p@example.com · testproj"),
            std::string::npos);
}

// One fake cloud: the token stored by a sign-in through the fake OAuth server opens the backend's data,
// read as the program reads it (a refused token would read as "no default organisation").
TEST_F(SignInTest, ASignInThroughTheFakeIsFollowedByADataRead) {
  // The row carries the id of the person who signs in below, so the read finds a profile for
  // exactly that user.
  auth_test::backend().set_rows("profiles", {Json{{"id", "user-7"}, {"default_organization_id", "org-7"}}});
  const std::string opened = start_web_sign_in();
  auto user = handle_callback(approve(opened, "user-7", "d@example.com"), state_);
  ASSERT_TRUE(user) << user.error().message();
  remember_secret(*stored(kAccess));
  remember_secret(*stored(kRefresh));

  // Drops the requests of the sign-in, so that what follows was sent by the data read.
  auth_test::backend_server().clear_requests();
  const auto organization = org::get_default_organization_id(signed_in_access());
  ASSERT_TRUE(organization) << organization.error().message();
  EXPECT_EQ(*organization, std::optional<std::string>("org-7"));
  const auto reads = requests_to("/rest/v1/profiles");
  ASSERT_EQ(reads.size(), 1u);
  // Shows that the token on the wire is the stored one, not merely that some token was accepted.
  EXPECT_EQ(reads[0].header("Authorization"), "Bearer " + *stored(kAccess));
}

TEST_F(SignInTest, AWrongStateKeepsTheSignInPending) {
  const std::string opened = start_web_sign_in();
  const std::string link = approve(opened, "user-9", "p@example.com");
  // Keeps the genuine code and swaps the state, so the state is the sole reason for the refusal.
  // The cut works because the state follows another parameter in the fake's link.
  const std::string foreign = link.substr(0, link.find("&state=")) + "&state=someone-else";

  auto refused = handle_callback(foreign, state_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AppError::auth_failed(kSignInAgain));
  EXPECT_TRUE(state_.pending);
  // No request went out, so the code was not used up and the genuine link can still succeed below.
  EXPECT_TRUE(requests_to("/auth/v1/oauth/token").empty());

  auto user = handle_callback(link, state_);
  ASSERT_TRUE(user) << user.error().message();
  remember_secret(stored(kAccess).value_or("x"));
  remember_secret(stored(kRefresh).value_or("x"));
}

TEST_F(SignInTest, AnErrorFromTheBrowserEndsTheSignIn) {
  start_web_sign_in();
  // Built by hand with the state of the pending flow. With a foreign state the error would be
  // refused and the flow would stay.
  const std::string link = "corvella://auth/callback?state=" + state_.pending->web->state + "&error=access_denied";
  auto refused = handle_callback(link, state_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AppError::auth_failed(kSignInAgain));
  EXPECT_FALSE(state_.pending);
  EXPECT_EQ(store_->size(), 0u);
}

// Once the callback is accepted the flow is used up, whatever the exchange brings. A refused code,
// a server failure and a token without a user all leave no flow and an empty store, so the person
// has to start again.
TEST_F(SignInTest, ARefusedExchangeOrATokenWithoutUserStoresNothing) {
  struct Case {
    int status;
    std::string body;
  };
  // The expiry lies far in the future, which leaves the missing sub as the one reason to reject
  // this token.
  const std::string no_sub = remember_secret(auth_test::make_jwt({{"email", "x@example.com"}, {"exp", 4000000000}}));
  const std::vector<Case> cases = {
      {400, R"({"error":"invalid_grant"})"},
      {503, ""},
      {200, R"({"access_token":")" + no_sub + R"(","refresh_token":"r-no-sub"})"},
  };
  remember_secret("r-no-sub");
  for (const auto& c : cases) {
    // Every row needs a sign-in of its own, because the row before has ended its flow.
    const std::string link = approve(start_web_sign_in(), "user-9", "p@example.com");
    // Set after the approval and before the callback, so that the scripted answer meets the token
    // request of this row.
    auth_test::oauth().script({{c.status, c.body}});
    auto refused = handle_callback(link, state_);
    ASSERT_FALSE(refused) << c.status;
    EXPECT_EQ(refused.error(), AppError::auth_failed(kSignInAgain));
    EXPECT_FALSE(state_.pending);
    EXPECT_EQ(store_->size(), 0u);
  }
}

// An email is optional for a web sign-in: its absence gives an empty string and does not fail the
// way a missing sub does.
TEST_F(SignInTest, AWebTokenWithoutEmailGivesAnEmptyEmail) {
  const std::string link = approve(start_web_sign_in(), "user-9", "");
  auto user = handle_callback(link, state_);
  ASSERT_TRUE(user) << user.error().message();
  EXPECT_EQ(user->email, "");
  remember_secret(stored(kAccess).value_or("x"));
  remember_secret(stored(kRefresh).value_or("x"));
}

// Unlike in the web flow, an error in the link leaves a provider sign-in pending. The description
// is preferred to the bare error code, with its plus signs decoded to spaces, so
// "The+user+said+no" becomes "The user said no".
TEST_F(SignInTest, ProviderCallbackTable) {
  struct Case {
    std::string link;
    bool pending;
    std::string message;
    bool still_pending;
  };
  const std::vector<Case> cases = {
      {"corvella://auth/callback?code=abc", false, "No pending login flow", false},
      {"corvella://auth/callback?error=access_denied&error_description=The+user+said+no", true, "The user said no",
       true},
      {"corvella://auth/callback?error=access_denied", true, "access_denied", true},
      {"corvella://auth/callback?state=x", true, "Missing authorization code", true},
  };
  for (const auto& c : cases) {
    // The rows after the first leave their flow pending, so each row starts from a cleared state.
    state_.pending.reset();
    if (c.pending) start_provider_sign_in("verifier-provider-0123456789");
    auto result = handle_callback(c.link, state_);
    ASSERT_FALSE(result) << c.link;
    EXPECT_EQ(result.error(), AppError::auth_failed(c.message)) << c.link;
    EXPECT_EQ(state_.pending.has_value(), c.still_pending) << c.link;
  }
  // None of these links carried both a code and a flow to match, so no exchange may have been
  // tried.
  EXPECT_TRUE(requests_to("/auth/v1/token").empty());

  auto not_url = handle_callback("not a url", state_);
  ASSERT_FALSE(not_url);
  // Searching backwards from position 0 tests for a prefix; the rest of the text is the detail
  // about the URL and is left open.
  EXPECT_EQ(not_url.error().text().rfind("Invalid callback URL: ", 0), 0u) << not_url.error().text();
}

TEST_F(SignInTest, ProviderSignInExchangesTheLastCodeWithPkce) {
  const std::string access = remember_secret(auth_test::make_jwt({{"sub", "prov-user"}, {"exp", 4000000000}}));
  const std::string refresh = remember_secret("provider-refresh-token");
  auth_test::backend().script(
      "POST", "/auth/v1/token",
      {{200, R"({"access_token":")" + access + R"(","refresh_token":")" + refresh +
                 R"(","expires_in":3600,"expires_at":4000000000,"user":{"id":"prov-user","email":"g@example.com"}})"}});
  start_provider_sign_in("verifier-provider-0123456789");
  remember_secret("first-code-value");
  remember_secret("second-code-value");
  auto user = handle_callback("corvella://auth/callback?code=first-code-value&code=second-code-value", state_);
  ASSERT_TRUE(user) << user.error().message();
  EXPECT_EQ(*user, (AuthUser{"prov-user", "g@example.com", std::nullopt}));
  EXPECT_EQ(stored(kAccess), access);
  EXPECT_EQ(stored(kRefresh), refresh);
  EXPECT_FALSE(state_.pending);

  const auto sent = requests_to("/auth/v1/token");
  ASSERT_EQ(sent.size(), 1u);
  // The provider exchange names its grant in the query and sends JSON, where the web exchange puts
  // everything in a form body.
  EXPECT_EQ(sent[0].query, "grant_type=pkce");
  EXPECT_EQ(sent[0].body, R"({"auth_code":"second-code-value","code_verifier":"verifier-provider-0123456789"})");
  // Nobody is signed in yet, so the anon key serves both as the API key and as the bearer token.
  EXPECT_EQ(sent[0].header("apikey"), "test-anon-key");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer test-anon-key");
}

// The reason comes from the answer where it can be read, from "msg" or "error_description"; in the
// second row the description is chosen over the short error "e". A body that is not JSON falls
// back to the status line.
TEST_F(SignInTest, ProviderExchangeFailures) {
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  // The last row has both tokens and both expiry fields but no "user" object. That is enough to
  // refuse a 200, and nothing is stored.
  const std::vector<Case> cases = {
      {400, R"({"msg":"code expired"})", "code expired"},
      {400, R"({"error":"e","error_description":"described"})", "described"},
      {400, "not json", "Token exchange failed (400 Bad Request)"},
      {200, R"({"access_token":"a","refresh_token":"r","expires_in":1,"expires_at":2})",
       "Invalid response from auth server"},
  };
  for (const auto& c : cases) {
    auth_test::backend().script("POST", "/auth/v1/token", {{c.status, c.body}});
    start_provider_sign_in("verifier-provider-0123456789");
    remember_secret("some-code");
    auto result = handle_callback("corvella://auth/callback?code=some-code", state_);
    ASSERT_FALSE(result) << c.body;
    EXPECT_EQ(result.error(), AppError::auth_failed(c.message)) << c.body;
    // After a failed exchange the flow is gone, whereas the links refused before an exchange in
    // the table above leave it pending.
    EXPECT_FALSE(state_.pending);
    EXPECT_EQ(store_->size(), 0u);
  }
}

} // namespace
} // namespace corvella
