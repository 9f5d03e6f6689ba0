// Storage and renewal of the token pair: both flows against the fake backend, the keychain contents after
// success and after each kind of failure, single-flight renewal and sign-out during a renewal.

#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <thread>

#include "auth/token/jwt.hpp"
#include "auth/token/token_store.hpp"
#include "auth_test_support.hpp"
#include "config/credentials.hpp"
#include "corvella/build_settings.hpp"
#include "support/wait.hpp"

namespace corvella {
namespace {

using auth_test::remember_secret;

// The tests and the code under test must agree on these account names, since the assertions look
// into the store under exactly these keys.
const std::string kAccess = token_key(kSupabaseAccessTokenBase, "testproj");
const std::string kRefresh = token_key(kSupabaseRefreshTokenBase, "testproj");

// An in-memory store whose operations can be made to fail per account.
class ScriptedStore : public CredentialStore {
 public:
  // The failure is chosen by account, so a test can break one half of the token pair and leave the
  // other readable.
  Result<std::optional<std::string>, KeychainFailure> read(std::string_view account) override {
    if (failing_reads.contains(std::string(account))) return fail(KeychainFailure{-1, "read refused"});
    return inner.read(account);
  }
  // A refused write returns before it reaches inner, so the value stored earlier stays as it was.
  Result<void, KeychainFailure> write(std::string_view account, std::string_view value) override {
    if (failing_writes.contains(std::string(account))) return fail(KeychainFailure{-2, "write refused"});
    return inner.write(account, value);
  }
  // A refused removal leaves the item in inner, which lets a test check that the item is still
  // there.
  Result<bool, KeychainFailure> remove(std::string_view account) override {
    if (failing_removes.contains(std::string(account))) return fail(KeychainFailure{-3, "remove refused"});
    return inner.remove(account);
  }
  // Reads inner directly, so assertions still see the stored value while failing_reads refuses the
  // same account. A read error and a missing item both come back as nullopt.
  std::optional<std::string> value(const std::string& account) {
    auto read = inner.read(account);
    return read ? *read : std::nullopt;
  }

  // Public so that tests can seed and inspect items without passing through the scripted failures.
  InMemoryCredentialStore inner;
  std::set<std::string> failing_reads;
  std::set<std::string> failing_writes;
  std::set<std::string> failing_removes;
};

class TokenStoreTest : public ::testing::Test {
 protected:
  // The fake servers are shared between tests, so their state and recorded requests are cleared
  // before each one. The test keeps its own pointer to the installed store, so it can script
  // failures and read contents after the code under test has started using it.
  void SetUp() override {
    auth_test::test_environment();
    auth_test::oauth().reset();
    auth_test::backend_server().clear_requests();
    store_ = std::make_shared<ScriptedStore>();
    install_credential_store(store_);
  }

  // A web sign-in pair whose access token expires within the buffer.
  void store_expiring_web_pair() {
    // With 100 seconds left this token counts as due for renewal, whereas the test for a fresh
    // token uses 301 seconds and expects no renewal.
    old_access_ =
        remember_secret(auth_test::oauth().issue_access_token("user-1", "a@example.com", std::chrono::seconds(100)));
    old_refresh_ = remember_secret(auth_test::oauth().issue_refresh_token("user-1", "a@example.com"));
    store_pair(old_access_, old_refresh_);
  }
  // A session pair (no client_id claim) whose access token expires within the buffer.
  void store_expiring_session_pair() {
    // This pair is renewed through /auth/v1/token with a JSON body, while the web pair goes to
    // /auth/v1/oauth/token with a form body.
    old_access_ =
        remember_secret(auth_test::backend().issue_token("user-2", "b@example.com", std::chrono::seconds(100)));
    old_refresh_ = remember_secret(auth_test::backend().issue_refresh_token("user-2", "b@example.com"));
    store_pair(old_access_, old_refresh_);
  }
  // Writes to inner, so a pair can be stored even while failing_writes is set. A failing ASSERT
  // here returns from this helper only; the calling test goes on.
  void store_pair(const std::string& access, const std::string& refresh) {
    ASSERT_TRUE(store_->inner.write(kAccess, access));
    ASSERT_TRUE(store_->inner.write(kRefresh, refresh));
  }
  // Compares with the pair last issued by a store_expiring helper or set by the test itself, so
  // old_access_ and old_refresh_ must be assigned before the call.
  void expect_old_pair() {
    EXPECT_EQ(store_->value(kAccess), old_access_);
    EXPECT_EQ(store_->value(kRefresh), old_refresh_);
  }
  // The path is compared exactly and without its query, which is recorded separately. The result
  // is a copy in the order the server lists its requests.
  std::vector<testing::RecordedRequest> requests_to(const std::string& path) {
    std::vector<testing::RecordedRequest> out;
    for (auto& r : auth_test::backend_server().requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }

  std::shared_ptr<ScriptedStore> store_;
  std::string old_access_;
  std::string old_refresh_;
};

TEST_F(TokenStoreTest, NoAccessTokenIsUnauthorizedWithoutARequest) {
  auto token = get_valid_access_token();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().kind(), AppError::Kind::Unauthorized);
  // Without an access token the call must give up locally, before any request is sent.
  EXPECT_TRUE(auth_test::backend_server().requests().empty());
}

TEST_F(TokenStoreTest, AFreshTokenIsReturnedAsStored) {
  const std::string fresh =
      remember_secret(auth_test::oauth().issue_access_token("u", "e@x", std::chrono::seconds(301)));
  // Only the access token is stored. Success therefore also shows that a token with enough time
  // left is returned without needing a refresh token.
  ASSERT_TRUE(store_->inner.write(kAccess, fresh));
  auto token = get_valid_access_token();
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, fresh);
  EXPECT_TRUE(auth_test::backend_server().requests().empty());
}

TEST_F(TokenStoreTest, AnExpiringTokenWithoutRefreshTokenIsUnauthorized) {
  // The token has 10 seconds left, so renewal is needed, but no refresh token is stored to do it
  // with. The result is the same Unauthorized as for an empty store; the log line tells the two
  // apart.
  ASSERT_TRUE(store_->inner.write(
      kAccess, remember_secret(auth_test::oauth().issue_access_token("u", "e", std::chrono::seconds(10)))));
  auto token = get_valid_access_token();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().kind(), AppError::Kind::Unauthorized);
  EXPECT_NE(auth_test::captured_log().find("[TOKEN] No refresh token available, user must re-login"),
            std::string::npos);
}

TEST_F(TokenStoreTest, WebSignInRenewalStoresTheNewPair) {
  store_expiring_web_pair();
  auto token = get_valid_access_token();
  ASSERT_TRUE(token) << token.error().message();
  remember_secret(*token);
  EXPECT_NE(*token, old_access_);
  EXPECT_FALSE(is_token_expired(*token));
  // The caller must receive the very token that was stored, not merely a valid one.
  EXPECT_EQ(store_->value(kAccess), *token);
  const auto new_refresh = store_->value(kRefresh);
  ASSERT_TRUE(new_refresh);
  remember_secret(*new_refresh);
  // The refresh token changes with each renewal here, so keeping the old one would leave a pair
  // that cannot be renewed again.
  EXPECT_NE(*new_refresh, old_refresh_);

  const auto sent = requests_to("/auth/v1/oauth/token");
  ASSERT_EQ(sent.size(), 1u);
  // The expected body joins the token in unencoded, so the match holds only while issued refresh
  // tokens contain no characters that form encoding changes.
  EXPECT_EQ(sent[0].body,
            "grant_type=refresh_token&refresh_token=" + old_refresh_ + "&client_id=" + auth_test::kTestClientId);
  // The web flow identifies itself by client_id in the form and sends no apikey, unlike the
  // session flow, which sends "test-anon-key".
  EXPECT_EQ(sent[0].header("apikey"), "");
  EXPECT_NE(auth_test::captured_log().find("[TOKEN] Refreshing a web sign-in login (OAuth client 11111111)"),
            std::string::npos);
}

// Refusals that end the login become Unauthorized, while those that may pass become a network
// error with a fixed message. In both cases the stored pair must survive, so that a failed renewal
// does not itself sign the user out.
TEST_F(TokenStoreTest, WebSignInRenewalFailuresKeepTheOldPair) {
  struct Case {
    int status;
    std::string body;
    AppError expected;
  };
  const AppError later = AppError::network("the login could not be renewed right now");
  // The last row is a 200 whose body lacks refresh_token. It counts as a failure to retry later,
  // and the lone access token must not be stored. For example, 400 with invalid_request gives the
  // network error, but 400 with invalid_grant gives Unauthorized.
  const std::vector<Case> cases = {
      {401, "{}", AppError::unauthorized()},
      {400, R"({"error":"invalid_grant"})", AppError::unauthorized()},
      {400, R"({"error":"invalid_request"})", later},
      {402, "", later},
      {503, "", later},
      {200, R"({"access_token":"only-access"})", later},
  };
  for (const auto& c : cases) {
    // A new pair is stored for each row, so no row depends on what the row before it left behind.
    store_expiring_web_pair();
    // Queues one answer for the renewal that follows, in place of the fake's normal reply.
    auth_test::oauth().script({{c.status, c.body}});
    auto token = refresh_access_token();
    ASSERT_FALSE(token) << c.status << " " << c.body;
    EXPECT_EQ(token.error(), c.expected) << c.status << " " << c.body;
    expect_old_pair();
  }
}

TEST_F(TokenStoreTest, KeychainWriteFailuresAreReturnedAndLeaveAUsablePair) {
  store_expiring_web_pair();
  store_->failing_writes = {kRefresh};
  auto token = refresh_access_token();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().kind(), AppError::Kind::Keychain);
  expect_old_pair(); // the refresh token is written first: nothing changed

  // The refresh account is still refused at this point. Storing a new pair works because the
  // helper writes to inner, and the next line then replaces the whole set of refused accounts.
  store_expiring_web_pair();
  store_->failing_writes = {kAccess};
  token = refresh_access_token();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().kind(), AppError::Kind::Keychain);
  // The access token write comes second and is refused, so the store holds the old access token
  // beside the new refresh token.
  EXPECT_EQ(store_->value(kAccess), old_access_);
  ASSERT_TRUE(store_->value(kRefresh));
  EXPECT_NE(store_->value(kRefresh), old_refresh_); // the new refresh token, so the next renewal works
  remember_secret(*store_->value(kRefresh));
  store_->failing_writes.clear();
  // Renews from that mixed pair. It can succeed because the new refresh token was saved before the
  // access token write failed.
  token = refresh_access_token();
  ASSERT_TRUE(token) << token.error().message();
  remember_secret(*token);
}

TEST_F(TokenStoreTest, KeychainReadFailureIsReturned) {
  store_expiring_web_pair();
  // The access token stays readable and is about to expire, so the call gets as far as the refresh
  // token and fails there. The error must be Keychain and not Unauthorized, which would wrongly
  // say that no login is stored.
  store_->failing_reads = {kRefresh};
  auto token = get_valid_access_token();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().kind(), AppError::Kind::Keychain);
  expect_old_pair();
}

TEST_F(TokenStoreTest, SessionRenewalStoresTheNewPair) {
  store_expiring_session_pair();
  // The stored access token has no client_id claim, and that is what sends this renewal down the
  // session flow.
  auto token = get_valid_access_token();
  ASSERT_TRUE(token) << token.error().message();
  remember_secret(*token);
  EXPECT_NE(*token, old_access_);
  EXPECT_EQ(store_->value(kAccess), *token);
  ASSERT_TRUE(store_->value(kRefresh));
  remember_secret(*store_->value(kRefresh));
  EXPECT_NE(store_->value(kRefresh), old_refresh_);

  const auto sent = requests_to("/auth/v1/token");
  ASSERT_EQ(sent.size(), 1u);
  // The grant type travels in the query and the refresh token in a JSON body; in the web flow both
  // are form fields.
  EXPECT_EQ(sent[0].query, "grant_type=refresh_token");
  EXPECT_EQ(sent[0].header("apikey"), "test-anon-key");
  // The expiring access token must not be sent along; the apikey and the refresh token in the body
  // are enough.
  EXPECT_EQ(sent[0].header("Authorization"), "");
  EXPECT_EQ(sent[0].body, R"({"refresh_token":")" + old_refresh_ + R"("})");
}

TEST_F(TokenStoreTest, SessionRenewalFailureIsUnauthorizedAndKeepsThePair) {
  old_access_ = remember_secret(auth_test::backend().issue_token("user-2", "b@example.com", std::chrono::seconds(5)));
  // The fake backend does not know this refresh token, so it refuses the renewal. The session flow
  // reports that as Unauthorized and leaves both items in place.
  old_refresh_ = remember_secret(std::string("refresh-token-the-backend-never-issued"));
  store_pair(old_access_, old_refresh_);
  auto token = get_valid_access_token();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().kind(), AppError::Kind::Unauthorized);
  expect_old_pair();
  EXPECT_NE(auth_test::captured_log().find("[TOKEN] Token refresh failed: "), std::string::npos);
}

TEST_F(TokenStoreTest, ConcurrentCallersShareOneRenewal) {
  store_expiring_web_pair();
  // The delay holds the first renewal open for 400 ms, long enough for the other callers to arrive
  // while it is still running.
  auth_test::oauth().set_delay(std::chrono::milliseconds(400));
  constexpr int kCallers = 20;
  // Sized before the threads start. Each thread assigns only its own element, so the vector needs
  // no lock, and the "not run" error would show up for a caller that stored nothing.
  std::vector<AppResult<std::string>> results(kCallers, fail(AppError::internal("not run")));
  // Holds every caller until all 20 have arrived, so that they ask for the token at nearly the
  // same moment.
  std::latch start(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      start.arrive_and_wait();
      results[i] = get_valid_access_token();
    });
  }
  // All callers must have finished before the results and the store are read below.
  for (auto& t : callers) t.join();
  // Twenty callers may cause just one request. A second renewal would present a refresh token that
  // the first had already used up.
  EXPECT_EQ(auth_test::oauth().token_requests(), 1);
  const auto stored = store_->value(kAccess);
  ASSERT_TRUE(stored);
  remember_secret(*stored);
  remember_secret(store_->value(kRefresh).value_or("x"));
  EXPECT_NE(*stored, old_access_);
  for (const auto& result : results) {
    ASSERT_TRUE(result) << result.error().message();
    // Callers who waited for the renewal and callers who came after it must both end up with the
    // stored token.
    EXPECT_EQ(*result, *stored);
  }
}

TEST_F(TokenStoreTest, SignOutDuringARenewalLeavesNoTokens) {
  store_expiring_web_pair();
  auth_test::oauth().set_delay(std::chrono::milliseconds(500));
  // Stays empty until the thread assigns it, which separates a call that never returned from one
  // that returned an error.
  std::optional<AppResult<std::string>> result;
  std::thread renewal([&] { result = get_valid_access_token(); });
  // Sign-out must happen while the renewal is under way. Waiting until the fake has counted the
  // request ensures that it was sent, and the 500 ms delay keeps its answer pending.
  test::eventually([] { return auth_test::oauth().token_requests() != 0; });
  ASSERT_EQ(auth_test::oauth().token_requests(), 1);
  sign_out("testproj");
  renewal.join();
  ASSERT_TRUE(result);
  // The first check above asks whether the optional is filled; this one asks whether the call
  // failed. A renewal overtaken by sign-out must not hand out a token.
  EXPECT_FALSE(*result);
  // The answer arrives after sign-out has deleted the items, so the renewal must not write its new
  // pair back.
  EXPECT_EQ(store_->value(kAccess), std::nullopt);
  EXPECT_EQ(store_->value(kRefresh), std::nullopt);
  // The total also catches a token left under some other account name.
  EXPECT_EQ(store_->inner.size(), 0u);
}

TEST_F(TokenStoreTest, SignOutDeletesBothItemsAndGoesOnAfterAFailure) {
  sign_out("testproj"); // nothing stored: fine
  store_pair("a", "r");
  ASSERT_TRUE(store_->inner.write(token_key(kSupabaseAccessTokenBase, "other"), "keep"));
  // The access token cannot be removed, yet the refresh token must still go: one failure does not
  // stop sign-out from trying the other item.
  store_->failing_removes = {kAccess};
  sign_out("testproj");
  EXPECT_EQ(store_->value(kAccess), "a");
  EXPECT_EQ(store_->value(kRefresh), std::nullopt);
  // Sign-out touches only the named project, so the token of "other" stays.
  EXPECT_EQ(store_->value(token_key(kSupabaseAccessTokenBase, "other")), "keep");
  EXPECT_NE(auth_test::captured_log().find("[AUTH] could not remove the supabase_access_token of project testproj: "),
            std::string::npos);
}

// The steps run in order on one store, and each starts from what the step before left there.
// Moving or reordering a step changes what the later ones find.
TEST_F(TokenStoreTest, LegacyLoginMigration) {
  // The project is taken from the issuer's host: "testproj." in front of the hosted domain yields
  // "testproj" in the outcome below.
  const std::string issuer_host = std::string("testproj.") + build::kHostedBackendDomain;
  const std::string bare_access = auth_test::make_jwt({{"iss", "https://" + issuer_host + "/auth/v1"}, {"sub", "u"}});
  const std::string bare_refresh = "bare-refresh";
  remember_secret(bare_access);

  // Nothing stored.
  auto outcome = migrate_legacy_login();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, LegacyLogin::Kind::Nothing);

  // Moved, both items.
  ASSERT_TRUE(store_->inner.write(kSupabaseAccessTokenBase, bare_access));
  ASSERT_TRUE(store_->inner.write(kSupabaseRefreshTokenBase, bare_refresh));
  outcome = migrate_legacy_login();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, (LegacyLogin{LegacyLogin::Kind::Moved, "testproj", std::nullopt}));
  EXPECT_EQ(store_->value(kAccess), bare_access);
  EXPECT_EQ(store_->value(kRefresh), bare_refresh);
  // Two items in total means that the bare ones were deleted after the move, since both project
  // items are present.
  EXPECT_EQ(store_->inner.size(), 2u);

  // Superseded: the project's own items stay, the bare ones go.
  const std::string older = auth_test::make_jwt({{"iss", "https://" + issuer_host + "/auth/v1"}, {"sub", "u0"}});
  // The project already has its own access token from the previous step. The subject "u0" makes
  // this token differ from it, so the check below can tell which one survived.
  ASSERT_TRUE(store_->inner.write(kSupabaseAccessTokenBase, older));
  outcome = migrate_legacy_login();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, LegacyLogin::Kind::Superseded);
  EXPECT_EQ(store_->value(kAccess), bare_access);
  EXPECT_EQ(store_->value(std::string(kSupabaseAccessTokenBase)), std::nullopt);

  // Unknown issuer: nothing changes.
  const std::string foreign = auth_test::make_jwt({{"iss", "https://login.example.org/"}});
  ASSERT_TRUE(store_->inner.write(kSupabaseAccessTokenBase, foreign));
  outcome = migrate_legacy_login();
  ASSERT_TRUE(outcome);
  // An issuer outside the hosted domain gives no project, so that field is empty and the host is
  // reported instead. The token stays where it was.
  EXPECT_EQ(*outcome, (LegacyLogin{LegacyLogin::Kind::UnknownIssuer, "", "login.example.org"}));
  EXPECT_EQ(store_->value(std::string(kSupabaseAccessTokenBase)), foreign);

  // A keychain failure stops the move before the bare items are deleted.
  ASSERT_TRUE(store_->inner.remove(kAccess));
  ASSERT_TRUE(store_->inner.write(kSupabaseAccessTokenBase, bare_access));
  store_->failing_writes = {kAccess};
  outcome = migrate_legacy_login();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), AppError::Kind::Keychain);
  // The bare token is still there, so the login is not lost and the move can be tried again.
  EXPECT_EQ(store_->value(std::string(kSupabaseAccessTokenBase)), bare_access);
}

} // namespace
} // namespace corvella
