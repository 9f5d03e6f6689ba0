// The sign-in commands' answers, by what the keychain holds.

#include <gtest/gtest.h>

#include "auth/web_sign_in/login.hpp"
#include "auth_test_support.hpp"
#include "commands/sign_in_commands.hpp"
#include "config/credentials.hpp"

namespace corvella::commands {
namespace {

// The tests write to the store directly, so the project in these keys must equal the one in
// test_environment().
const std::string kAccess = token_key(kSupabaseAccessTokenBase, "testproj");
const std::string kRefresh = token_key(kSupabaseRefreshTokenBase, "testproj");

class SignInCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auth_test::test_environment();
    store_ = std::make_shared<InMemoryCredentialStore>();
    install_credential_store(store_);
    // The pending flow belongs to the process and not to the test, so one left by another test is
    // cleared, under the lock that guards it.
    std::lock_guard lock(auth_state().mutex);
    auth_state().pending.reset();
  }
  // Calls the command function directly with a default context; without arguments it gets an empty
  // object.
  CommandAnswer run(CommandAnswer (*body)(const CommandContext&, const ArgReader&), const Json& args = Json::object()) {
    return body(CommandContext{}, ArgReader("test", args));
  }
  std::shared_ptr<InMemoryCredentialStore> store_;
};

// The same empty store gives three kinds of answer: false, a null session, and an error for the
// user id, which has no value for "nobody".
TEST_F(SignInCommandsTest, NobodySignedIn) {
  auto logged_in = run(auth_is_logged_in_command);
  ASSERT_TRUE(logged_in);
  EXPECT_EQ(*logged_in, OrderedJson(false));
  auto session = run(auth_get_session_command);
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->is_null());
  auto id = run(get_current_user_id_command);
  ASSERT_FALSE(id);
  // The error value is a string that itself contains JSON text, hence the search for a fragment.
  EXPECT_NE(id.error().value.get<std::string>().find(R"("code":"UNAUTHORIZED")"), std::string::npos);
}

// An exp of 1 is long past. These commands read the claims without asking about expiry, so a
// person stays known while the token is due for renewal.
TEST_F(SignInCommandsTest, AnExpiredTokenStillNamesItsPerson) {
  const std::string token = auth_test::remember_secret(
      auth_test::make_jwt({{"sub", "u-1"}, {"email", "a@example.com"}, {"name", "Ann"}, {"exp", 1}}));
  ASSERT_TRUE(store_->write(kAccess, token));
  EXPECT_EQ(*run(auth_is_logged_in_command), OrderedJson(true));
  auto session = run(auth_get_session_command);
  ASSERT_TRUE(session);
  EXPECT_EQ(to_json_text(*session), R"({"id":"u-1","email":"a@example.com","name":"Ann"})");
  auto id = run(get_current_user_id_command);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, OrderedJson("u-1"));
}

// The login question looks at whether a token is stored, while the session has to decode it. The
// two can therefore disagree, and the session then reports an error instead of null.
TEST_F(SignInCommandsTest, AnUnreadableTokenCountsAsSignedInButHasNoSession) {
  ASSERT_TRUE(store_->write(kAccess, auth_test::remember_secret("not-a-jwt")));
  EXPECT_EQ(*run(auth_is_logged_in_command), OrderedJson(true));
  auto session = run(auth_get_session_command);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().value, Json("Authentication failed: Invalid token format"));
}

// A missing sub is not an error: callers get an empty string and have to expect it.
TEST_F(SignInCommandsTest, ATokenWithoutSubjectGivesAnEmptyId) {
  ASSERT_TRUE(store_->write(kAccess, auth_test::remember_secret(auth_test::make_jwt({{"email", "a@example.com"}}))));
  auto id = run(get_current_user_id_command);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, OrderedJson(""));
}

TEST_F(SignInCommandsTest, LogoutDeletesThisProjectsPairOnly) {
  ASSERT_TRUE(store_->write(kAccess, "a"));
  ASSERT_TRUE(store_->write(kRefresh, "r"));
  ASSERT_TRUE(store_->write(token_key(kSupabaseAccessTokenBase, "other"), "o"));
  auto first = run(auth_logout_command);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->is_null());
  // Logging out again with nothing left to delete must succeed too.
  auto second = run(auth_logout_command);
  ASSERT_TRUE(second);
  // Of the three entries written, the access and refresh tokens of this project are gone and the
  // one of "other" remains.
  EXPECT_EQ(store_->size(), 1u);
}

TEST_F(SignInCommandsTest, CallbackWithoutPendingSignIn) {
  auto answer = run(auth_handle_callback_command, Json{{"url", "corvella://auth/callback?code=zzz-code"}});
  // Registering after the call still covers it, since the log is searched when the process ends.
  auth_test::remember_secret("zzz-code");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().value, Json("Authentication failed: No pending login flow"));
}

} // namespace
} // namespace corvella::commands
