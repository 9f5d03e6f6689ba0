#pragma once

// The answers of the backend's token endpoints as the sign-in and the renewal read them, the forms sent
// to the OAuth token endpoint, and the classing of its refusals.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.hpp"
#include "util/record.hpp"
#include "util/result.hpp"

namespace corvella {

// An ordered list of name/value pairs, sent as application/x-www-form-urlencoded in this order.
using TokenForm = std::vector<std::pair<std::string, std::string>>;

// The URL-encoded body of a form.
std::string form_body(const TokenForm& form);

// The form of a refresh at the OAuth token endpoint: grant_type, refresh_token, client_id.
TokenForm refresh_form(std::string_view refresh_token, std::string_view client_id);

// Why an OAuth token request failed: the grant is refused for good, or anything else.
enum class TokenFailure { SignInAgain, TryLater };
// "SignInAgain" or "TryLater".
std::string_view token_failure_name(TokenFailure failure);

// SignInAgain for 401, and for 400 or 403 with a refusal code of the grant; TryLater otherwise.
TokenFailure classify_token_failure(std::uint16_t status, std::string_view body);

// Success answer of the OAuth token endpoint.
struct OAuthTokens {
  std::string access_token;
  std::string refresh_token;

  static constexpr auto json_fields() {
    using R = OAuthTokens;
    return record::describe<R>("OAuthTokens", Wording::Named, record::required("access_token", &R::access_token),
                               record::required("refresh_token", &R::refresh_token));
  }
  static Result<OAuthTokens, JsonError> read(const Json& value) { return record::read<OAuthTokens>(value); }
};

struct TokenUser {
  std::string id;
  std::optional<std::string> email;

  static constexpr auto json_fields() {
    using R = TokenUser;
    return record::describe<R>("TokenUser", Wording::Named, record::required("id", &R::id),
                               record::optional("email", &R::email));
  }
  static Result<TokenUser, JsonError> read(const Json& value) { return record::read<TokenUser>(value); }
};

// Success answer of the backend's PKCE grant.
struct TokenResponse {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_in = 0;
  std::int64_t expires_at = 0;
  TokenUser user;

  static constexpr auto json_fields() {
    using R = TokenResponse;
    return record::describe<R>("TokenResponse", Wording::Named, record::required("access_token", &R::access_token),
                               record::required("refresh_token", &R::refresh_token),
                               record::required("expires_in", &R::expires_in),
                               record::required("expires_at", &R::expires_at), record::required("user", &R::user));
  }
  static Result<TokenResponse, JsonError> read(const Json& value) { return record::read<TokenResponse>(value); }
};

} // namespace corvella
