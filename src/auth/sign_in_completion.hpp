#pragma once

// The completion of a browser sign-in: the callback link is matched against the pending flow, the code
// is exchanged for the token pair, both tokens are stored, and the signed-in person is returned.

#include <string>
#include <string_view>

#include "auth/auth_user.hpp"
#include "auth/token/token_answers.hpp"
#include "auth/web_sign_in/callback.hpp"
#include "errors/app_error.hpp"

namespace corvella {

// Completes the sign-in that the link answers. A pending web sign-in is checked with
// accept_web_callback and exchanged at the OAuth token endpoint; any other link is read as the answer of
// a provider sign-in and exchanged with the backend's PKCE grant.
AppResult<AuthUser> handle_callback(std::string_view link, AuthState& state);

// Why a code exchange failed: the message the sign-in reports.
struct CodeExchangeError {
  std::string message;
};

// The provider sign-in's code exchange: POST <supabase_base>/auth/v1/token?grant_type=pkce. The
// TokenResponse, or the message of the failure.
Result<TokenResponse, CodeExchangeError> exchange_code(std::string_view code, std::string_view code_verifier);

} // namespace corvella
