#pragma once

// The signed-in person as the front end receives it, read from the stored access token.

#include <optional>
#include <string>

#include "errors/app_error.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace corvella {

struct AuthUser {
  std::string id;
  std::string email;
  std::optional<std::string> name;

  static constexpr auto json_fields() {
    using R = AuthUser;
    return record::describe<R>("AuthUser", Wording::Named, record::required("id", &R::id),
                               record::required("email", &R::email), record::optional("name", &R::name));
  }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const AuthUser&) const = default;
};

// Who is signed in, from the stored access token's claims ("sub", "email", "name"), without an expiry
// check or a request. None when no token is stored; AuthFailed "Invalid token format", "Invalid token
// encoding" or "Invalid token payload" for a token that cannot be read.
AppResult<std::optional<AuthUser>> get_auth_state();

// The same reading of one token (no keychain).
AppResult<AuthUser> auth_user_of_token(std::string_view token);

} // namespace corvella
