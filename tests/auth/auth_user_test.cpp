// Who is signed in, read from the stored access token.

#include <gtest/gtest.h>

#include "auth/auth_user.hpp"
#include "auth_test_support.hpp"
#include "config/credentials.hpp"
#include "util/encoding.hpp"

namespace corvella {
namespace {

TEST(AuthUserJson, LeavesOutAnAbsentName) {
  EXPECT_EQ(to_json_text(AuthUser{"i", "e", std::nullopt}.to_json()), R"({"id":"i","email":"e"})");
  EXPECT_EQ(to_json_text(AuthUser{"i", "e", "n"}.to_json()), R"({"id":"i","email":"e","name":"n"})");
}

// A token needs exactly three parts, a payload in unpadded base64url and valid JSON; anything less
// is an error. Past that, a claim of the wrong kind leaves its field empty: a numeric sub gives
// the id "", and an empty name counts as no name. The first row has exp 1, long past, and is still
// read, because expiry plays no part here.
TEST(AuthUserOfToken, Table) {
  struct Case {
    std::string token;
    std::optional<AuthUser> user;
    std::string error;
  };
  const std::vector<Case> cases = {
      {auth_test::make_jwt({{"sub", "u"}, {"email", "a@b.c"}, {"name", "Ann"}, {"exp", 1}}),
       AuthUser{"u", "a@b.c", "Ann"}},
      {auth_test::make_jwt({{"sub", "u"}}), AuthUser{"u", "", std::nullopt}},
      {auth_test::make_jwt({{"sub", 5}, {"name", ""}}), AuthUser{"", "", std::nullopt}},
      {auth_test::make_jwt_raw("[1]"), AuthUser{"", "", std::nullopt}},
      {"a.b", std::nullopt, "Invalid token format"},
      {"a.b.c.d", std::nullopt, "Invalid token format"},
      {"a." + base64url_encode(R"({"sub":"u"})") + "=.c", std::nullopt, "Invalid token encoding"},
      {auth_test::make_jwt_raw("not json"), std::nullopt, "Invalid token payload"},
  };
  for (const auto& c : cases) {
    auto user = auth_user_of_token(c.token);
    if (c.user) {
      ASSERT_TRUE(user) << c.token;
      EXPECT_EQ(*user, *c.user) << c.token;
    } else {
      ASSERT_FALSE(user) << c.token;
      EXPECT_EQ(user.error(), AppError::auth_failed(c.error)) << c.token;
    }
  }
}

TEST(GetAuthState, ReadsTheStoredTokenOfTheProject) {
  auth_test::test_environment();
  auto store = std::make_shared<InMemoryCredentialStore>();
  // Replaces the store of the whole process, so tokens from earlier tests are not seen.
  install_credential_store(store);
  auto none = get_auth_state();
  ASSERT_TRUE(none);
  // The outer result says that the read worked; the empty inner value says that nobody is signed
  // in.
  EXPECT_FALSE(*none);

  // The token is registered as a secret but the email is not, because the log line checked below
  // contains the email.
  const std::string token =
      auth_test::remember_secret(auth_test::make_jwt({{"sub", "u-7"}, {"email", "s@example.com"}}));
  ASSERT_TRUE(set_supabase_access_token(token));
  auto user = get_auth_state();
  ASSERT_TRUE(user);
  ASSERT_TRUE(*user);
  EXPECT_EQ((*user)->id, "u-7");
  EXPECT_NE(auth_test::captured_log().find("[AUTH] Session found: s@example.com"), std::string::npos);
}

} // namespace
} // namespace corvella
