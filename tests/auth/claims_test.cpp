// The token claim readers: claim, issuer_host, short_id and the expiry test.

#include <gtest/gtest.h>

#include "auth/token/jwt.hpp"
#include "auth_test_support.hpp"
#include "util/encoding.hpp"

namespace corvella {
namespace {

using auth_test::make_jwt;
using auth_test::make_jwt_raw;

// The reader returns a value just for a non-empty string and gives nothing for numbers, null,
// missing names and unreadable payloads. It is looser than the expiry test about the shape of the
// token: the payload is what follows the first dot, and a third part is not required.
TEST(Claim, ReadsNonEmptyTextClaimsOnly) {
  const std::string token = make_jwt({{"sub", "u-1"}, {"client_id", ""}, {"n", 5}, {"nul", nullptr}});
  struct Case {
    std::string token;
    std::string name;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {token, "sub", "u-1"},
      {token, "client_id", std::nullopt}, // empty counts as absent
      {token, "n", std::nullopt},
      {token, "nul", std::nullopt},
      {token, "missing", std::nullopt},
      {"no-dots-at-all", "sub", std::nullopt},
      {"x." + base64url_encode(R"({"sub":"one-dot"})"), "sub", "one-dot"},         // one "." is enough
      {"x." + base64url_encode(R"({"sub":"s"})") + "==.sig", "sub", std::nullopt}, // padding refused
      {make_jwt_raw("not json"), "sub", std::nullopt},
      {make_jwt_raw(R"(["sub"])"), "sub", std::nullopt},
      {make_jwt_raw(R"({"sub":"a","sub":"b"})"), "sub", std::nullopt}, // repeated key refused
  };
  for (const auto& c : cases) {
    EXPECT_EQ(claim(c.token, c.name), c.expected) << c.token << " / " << c.name;
  }
}

TEST(IssuerHost, IsTheHostOfTheIssuerUrl) {
  EXPECT_EQ(issuer_host(make_jwt({{"iss", "https://abcd.supabase.co/auth/v1"}})), "abcd.supabase.co");
  // An issuer that is text but not a URL has no host, so it reads like a missing claim.
  EXPECT_EQ(issuer_host(make_jwt({{"iss", "no url"}})), std::nullopt);
  EXPECT_EQ(issuer_host(make_jwt({{"iss", 3}})), std::nullopt);
  EXPECT_EQ(issuer_host(make_jwt({{"sub", "x"}})), std::nullopt);
}

TEST(ShortId, CutsBeforeTheFirstDash) {
  EXPECT_EQ(short_id("abc-def-ghi"), "abc");
  EXPECT_EQ(short_id("abc"), "abc");
  // With the dash at position 0 nothing stands before it, so the result is empty.
  EXPECT_EQ(short_id("-x"), "");
}

// A token counts as expired when fewer than 300 seconds are left. With now at 1800000000, an exp
// of 1800000300 is still good and 1800000299 is not. Whatever cannot be read as a whole number in
// the int64 range also counts as expired, so that doubt leads to a renewal.
TEST(TokenExpiry, RenewsWithinTheBufferAndWhenUnreadable) {
  constexpr std::int64_t now = 1'800'000'000;
  struct Case {
    std::string name;
    std::string token;
    bool expired;
  };
  // This payload alone would pass, with exactly 300 seconds left. The rows that use it therefore
  // fail because of the number of parts or the padding.
  const std::string good = base64url_encode(R"({"exp":1800000300})");
  // 2e9 lies in the future but is not written as an integer, so it is refused. 9223372036854775808
  // is one more than int64 can hold. From the lowest int64 value, subtracting now would leave the
  // range, and the answer must still be "expired".
  const std::vector<Case> cases = {
      {"300 s left", make_jwt({{"exp", now + 300}}), false},
      {"299 s left", make_jwt({{"exp", now + 299}}), true},
      {"long past", make_jwt({{"exp", 1}}), true},
      {"no exp", make_jwt({{"sub", "x"}}), true},
      {"fraction", make_jwt_raw(R"({"exp":1800000999.5})"), true},
      {"exponent form", make_jwt_raw(R"({"exp":2e9})"), true},
      {"string", make_jwt({{"exp", "1800000999"}}), true},
      {"above int64", make_jwt_raw(R"({"exp":9223372036854775808})"), true},
      {"lowest int64", make_jwt_raw(R"({"exp":-9223372036854775808})"), true},
      {"two parts", "a." + good, true},
      {"four parts", "a." + good + ".b.c", true},
      {"padded payload", "a." + good + "=.c", true},
      {"not utf-8", make_jwt_raw("{\"exp\":1,\"x\":\"\xff\"}"), true},
      {"not an object", make_jwt_raw("[1800000999]"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_token_expired_at(c.token, now), c.expired) << c.name;
  }
}

TEST(TokenExpiry, LogsWhyATokenIsRenewed) {
  is_token_expired_at("a.b", 0);
  is_token_expired_at(make_jwt({{"sub", "x"}}), 0);
  // With now at 0, an exp of 100 leaves 100 seconds, less than the buffer of 300. This is the
  // ordinary case and is logged as info, while the two unreadable tokens give warnings.
  is_token_expired_at(make_jwt({{"exp", 100}}), 0);
  const std::string log = auth_test::captured_log();
  EXPECT_NE(log.find("[warning] [TOKEN] Invalid JWT structure, treating as expired"), std::string::npos);
  EXPECT_NE(log.find("[warning] [TOKEN] JWT has no 'exp' claim, treating as expired"), std::string::npos);
  EXPECT_NE(log.find("[info] [TOKEN] Token expires in 100 seconds (buffer: 300), needs refresh"), std::string::npos);
}

} // namespace
} // namespace corvella
