// Token answer records, forms and the classing of OAuth refusals.

#include <gtest/gtest.h>

#include "auth/token/token_answers.hpp"
#include "auth/web_sign_in/callback.hpp"
#include "backend/auth_records.hpp"

namespace corvella {
namespace {

// A 401 means signing in again whatever the body holds. For 400 and 403 the body decides, and only
// with a code matched exactly: "Invalid_Grant" does not count as "invalid_grant". The rows for
// 402, 429 and 500 stay TryLater, even where the body says invalid_grant.
TEST(ClassifyTokenFailure, FollowsTheRefusalTable) {
  struct Case {
    std::uint16_t status;
    std::string body;
    TokenFailure expected;
  };
  // A null "error" still hides "error_code": the row with error null and error_code invalid_grant
  // expects TryLater, while the 403 row with error_code alone expects SignInAgain. Text that is
  // not JSON, or a JSON array, also ends as TryLater.
  const std::vector<Case> cases = {
      {401, "anything", TokenFailure::SignInAgain},
      {401, "", TokenFailure::SignInAgain},
      {400, R"({"error":"invalid_grant"})", TokenFailure::SignInAgain},
      {403, R"({"error_code":"session_not_found"})", TokenFailure::SignInAgain},
      {400, R"({"error":"refresh_token_already_used"})", TokenFailure::SignInAgain},
      {400, R"({"error":"Invalid_Grant"})", TokenFailure::TryLater},
      {400, R"({"error":null,"error_code":"invalid_grant"})", TokenFailure::TryLater},
      {400, R"({"error":"invalid_request"})", TokenFailure::TryLater},
      {402, R"({"error":"invalid_grant"})", TokenFailure::TryLater},
      {429, R"({"error":"invalid_grant"})", TokenFailure::TryLater},
      {500, "", TokenFailure::TryLater},
      {400, "not json", TokenFailure::TryLater},
      {400, R"(["invalid_grant"])", TokenFailure::TryLater},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_token_failure(c.status, c.body), c.expected) << c.status << " " << c.body;
  }
  EXPECT_EQ(token_failure_name(TokenFailure::SignInAgain), "SignInAgain");
  EXPECT_EQ(token_failure_name(TokenFailure::TryLater), "TryLater");
}

TEST(TokenAnswers, ReadStrictly) {
  // Unknown members such as x are skipped, but a missing refresh_token fails the whole read.
  EXPECT_TRUE(read_json_text<OAuthTokens>(R"({"access_token":"a","refresh_token":"r","x":1})"));
  EXPECT_FALSE(read_json_text<OAuthTokens>(R"({"access_token":"a"})"));
  EXPECT_FALSE(read_json_text<OAuthTokens>("not json"));

  auto full = read_json_text<TokenResponse>(
      R"({"access_token":"a","refresh_token":"r","expires_in":3600,"expires_at":9,"user":{"id":"u","email":null}})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->user.id, "u");
  EXPECT_EQ(full->user.email, std::nullopt);
  // Same text as above without "user", so the failure comes from that member alone.
  EXPECT_FALSE(
      read_json_text<TokenResponse>(R"({"access_token":"a","refresh_token":"r","expires_in":1,"expires_at":9})"));

  auto error = read_json_text<supabase::AuthErrorResponse>(R"({"msg":"m"})");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->msg, "m");
  EXPECT_EQ(error->error, std::nullopt);
}

TEST(TokenForms, KeepTheirOrderAndEncodeValues) {
  // Values are form-encoded: the space in "r t/+" becomes "+", so a real plus must become %2B to
  // stay distinct.
  EXPECT_EQ(form_body(refresh_form("r t/+", "cid")), "grant_type=refresh_token&refresh_token=r+t%2F%2B&client_id=cid");
  const TokenForm exchange = exchange_form("C", "V", "cid");
  ASSERT_EQ(exchange.size(), 5u);
  EXPECT_EQ(form_body(exchange),
            "grant_type=authorization_code&code=C&redirect_uri=corvella%3A%2F%2Fauth%2Fcallback"
            "&client_id=cid&code_verifier=V");
}

} // namespace
} // namespace corvella
