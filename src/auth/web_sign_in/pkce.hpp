#pragma once

// The values of a PKCE authorization request (RFC 7636) and the two authorize URLs the browser opens.

#include <string>
#include <string_view>

namespace corvella {

inline constexpr std::string_view kDesktopCallbackUrl = "corvella://auth/callback";

// 48 secure random bytes as base64url without padding: 64 characters.
std::string generate_code_verifier();
// The S256 challenge: base64url without padding of the SHA-256 digest of the verifier text.
std::string code_challenge(std::string_view code_verifier);
// 16 secure random bytes as base64url without padding: 22 characters.
std::string generate_state();

// The web sign-in's authorize URL: <base>/auth/v1/oauth/authorize with client_id, redirect_uri,
// response_type, code_challenge, code_challenge_method (S256), state and scope, form-encoded, in order.
std::string authorize_url(std::string_view base, std::string_view client_id, std::string_view challenge,
                          std::string_view state);

// The provider sign-in's authorize URL: <base>/auth/v1/authorize with provider (google), code_challenge,
// code_challenge_method (s256) and redirect_to = <web_base>/auth/desktop-callback?locale=<locale>, each
// value form-encoded. The locale is percent-encoded inside the redirect target, so it stays one value of
// the web platform's query whatever it holds.
std::string provider_authorize_url(std::string_view base, std::string_view web_base, std::string_view challenge,
                                   std::string_view locale);

// A base URL with every trailing "/" removed.
std::string without_trailing_slashes(std::string_view url);

// "scheme://host[:port]/path" of a URL: what may be logged of it (never the query).
std::string origin_and_path(std::string_view url);

} // namespace corvella
