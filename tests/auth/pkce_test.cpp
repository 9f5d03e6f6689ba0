// PKCE values and the authorize URLs.

#include <gtest/gtest.h>

#include "auth/web_sign_in/pkce.hpp"

namespace corvella {
namespace {

// The padding sign "=" is outside this alphabet. Empty text passes, so the callers check the
// length separately.
bool base64url_alphabet_only(const std::string& text) {
  return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
         std::string::npos;
}

// The published pair fixes the method: SHA-256 of the verifier text, written as base64url without
// padding.
TEST(Pkce, ChallengeMatchesRfc7636AppendixB) {
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// PKCE allows verifiers of 43 to 128 characters, and 64 lies within that. The challenge has 43
// characters whatever the verifier, because the 32 bytes of a SHA-256 digest take that many in
// unpadded base64url.
TEST(Pkce, VerifierAndStateHaveTheirLengthsAndAlphabet) {
  const std::string verifier = generate_code_verifier();
  const std::string state = generate_state();
  EXPECT_EQ(verifier.size(), 64u);
  EXPECT_EQ(state.size(), 22u);
  EXPECT_TRUE(base64url_alphabet_only(verifier));
  EXPECT_TRUE(base64url_alphabet_only(state));
  EXPECT_EQ(code_challenge(verifier).size(), 43u);
  // A constant of the right length would pass the checks above; a second call has to give
  // something else.
  EXPECT_NE(generate_code_verifier(), verifier);
  EXPECT_NE(generate_state(), state);
}

TEST(AuthorizeUrl, WebSignInHasItsSevenParametersInOrder) {
  EXPECT_EQ(authorize_url("https://proj.supabase.co", "11111111-2222-3333-4444-555555555555", "CH", "ST"),
            "https://proj.supabase.co/auth/v1/oauth/authorize?client_id=11111111-2222-3333-4444-555555555555"
            "&redirect_uri=corvella%3A%2F%2Fauth%2Fcallback&response_type=code&code_challenge=CH"
            "&code_challenge_method=S256&state=ST&scope=openid+email");
}

// The locale is escaped twice, once as a value in the redirect URL and once more with that whole
// URL. So "&" becomes %26 and then %2526, and remains part of the locale after the outer layer is
// decoded. Base addresses with and without a final slash give the same paths.
TEST(AuthorizeUrl, ProviderSignInCarriesTheEncodedLocaleInItsRedirect) {
  EXPECT_EQ(provider_authorize_url("https://p.supabase.co/", "https://web.example/", "CH", "de"),
            "https://p.supabase.co/auth/v1/authorize?provider=google&code_challenge=CH&code_challenge_method=s256"
            "&redirect_to=https%3A%2F%2Fweb.example%2Fauth%2Fdesktop-callback%3Flocale%3Dde");
  // A locale cannot add parameters to the web platform's page.
  EXPECT_EQ(
      provider_authorize_url("https://p.supabase.co", "https://web.example", "CH", "de&next=//evil"),
      "https://p.supabase.co/auth/v1/authorize?provider=google&code_challenge=CH&code_challenge_method=s256"
      "&redirect_to=https%3A%2F%2Fweb.example%2Fauth%2Fdesktop-callback%3Flocale%3Dde%2526next%253D%252F%252Fevil");
}

// The query holds the challenge and the state, which must stay out of the log line that names the
// opened page.
TEST(OriginAndPath, NeverKeepsTheQuery) {
  EXPECT_EQ(origin_and_path("https://p.supabase.co/auth/v1/authorize?code_challenge=x&state=y"),
            "https://p.supabase.co/auth/v1/authorize");
}

} // namespace
} // namespace corvella
