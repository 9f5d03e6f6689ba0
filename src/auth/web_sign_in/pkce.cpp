/*
 * Makes the random and derived values of a browser sign-in and assembles the two authorize URLs.
 * The verifier stays with the caller while its challenge goes into the URL, so the later exchange
 * can prove that both come from the same sign-in. Both URL builders leave the encoding of names
 * and values to with_query.
 */
#include "auth/web_sign_in/pkce.hpp"

#include <utility>
#include <vector>

#include "util/digest.hpp"
#include "util/encoding.hpp"
#include "util/random.hpp"

namespace corvella {
namespace {

// The URL passed in must not have a query yet, as the first separator is "?": "u" with a=1 and b=2
// becomes "u?a=1&b=2".
std::string with_query(std::string url, const std::vector<std::pair<std::string_view, std::string_view>>& pairs) {
  char separator = '?';
  for (const auto& [name, value] : pairs) {
    url += separator;
    url += form_encode(name);
    url += '=';
    url += form_encode(value);
    separator = '&';
  }
  return url;
}

} // namespace

std::string generate_code_verifier() {
  // 48 bytes are 16 groups of three, each giving four characters, so no padding arises. The 64
  // characters lie within the 43 to 128 that RFC 7636 allows.
  return base64url_encode(secure_random_bytes(48));
}

std::string code_challenge(std::string_view code_verifier) {
  return base64url_encode(sha256(code_verifier));
}

std::string generate_state() {
  return base64url_encode(secure_random_bytes(16));
}

std::string without_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

std::string authorize_url(std::string_view base, std::string_view client_id, std::string_view challenge,
                          std::string_view state) {
  // The base is joined as it stands, so the caller must strip trailing slashes first, as login
  // does. The redirect_uri is the same constant that exchange_form sends and read_callback
  // compares against.
  return with_query(std::string(base) + "/auth/v1/oauth/authorize", {{"client_id", client_id},
                                                                     {"redirect_uri", kDesktopCallbackUrl},
                                                                     {"response_type", "code"},
                                                                     {"code_challenge", challenge},
                                                                     {"code_challenge_method", "S256"},
                                                                     {"state", state},
                                                                     {"scope", "openid email"}});
}

std::string provider_authorize_url(std::string_view base, std::string_view web_base, std::string_view challenge,
                                   std::string_view locale) {
  // The locale is encoded here and again with the whole target in with_query: "a&b" becomes
  // "a%26b" and then "a%2526b". Decoding the outer query once therefore still leaves the "&"
  // encoded inside the redirect.
  const std::string redirect =
      without_trailing_slashes(web_base) + "/auth/desktop-callback?locale=" + percent_encode_query_value(locale);
  return with_query(without_trailing_slashes(base) + "/auth/v1/authorize", {{"provider", "google"},
                                                                            {"code_challenge", challenge},
                                                                            {"code_challenge_method", "s256"},
                                                                            {"redirect_to", redirect}});
}

std::string origin_and_path(std::string_view url) {
  return without_query(url);
}

} // namespace corvella
