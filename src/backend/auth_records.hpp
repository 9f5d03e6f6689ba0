#pragma once

// Records of the backend auth service's token answers: the session object of a successful password
// sign-in or refresh (AuthResponse with its AuthUser) and the error object of a refused one
// (AuthErrorResponse). Read strictly: a listed member twice, of the wrong type, or a required member
// absent or null makes the whole answer unreadable; unknown members are skipped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/record.hpp"
#include "util/result.hpp"

namespace corvella::supabase {

// The user inside a token answer (not the signed-in person record of the sign-in commands).
struct AuthUser {
  std::string id;
  std::optional<std::string> email;
  std::optional<std::string> email_confirmed_at;

  static constexpr auto json_fields() {
    using R = AuthUser;
    return record::describe<R>("struct AuthUser", Wording::Named, record::required("id", &R::id),
                               record::optional("email", &R::email),
                               record::optional("email_confirmed_at", &R::email_confirmed_at));
  }
  static Result<AuthUser, JsonError> read(const Json& value) { return record::read<AuthUser>(value); }
  bool operator==(const AuthUser&) const = default;
};

struct AuthResponse {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_in = 0;
  std::int64_t expires_at = 0;
  std::string token_type;
  AuthUser user;

  static constexpr auto json_fields() {
    using R = AuthResponse;
    return record::describe<R>(
        "struct AuthResponse", Wording::Named, record::required("access_token", &R::access_token),
        record::required("refresh_token", &R::refresh_token), record::required("expires_in", &R::expires_in),
        record::required("expires_at", &R::expires_at), record::required("token_type", &R::token_type),
        record::required("user", &R::user));
  }
  static Result<AuthResponse, JsonError> read(const Json& value) { return record::read<AuthResponse>(value); }
  bool operator==(const AuthResponse&) const = default;
};

struct AuthErrorResponse {
  std::optional<std::string> error;
  std::optional<std::string> error_description;
  std::optional<std::string> msg;

  static constexpr auto json_fields() {
    using R = AuthErrorResponse;
    return record::describe<R>("struct AuthErrorResponse", Wording::Named, record::optional("error", &R::error),
                               record::optional("error_description", &R::error_description),
                               record::optional("msg", &R::msg));
  }
  static Result<AuthErrorResponse, JsonError> read(const Json& value) { return record::read<AuthErrorResponse>(value); }
  // The first present of error_description, msg, error.
  std::optional<std::string> message() const;
};

// The message of an error answer's text: the error object's message, or none when the text is not such
// an object or names no message.
std::optional<std::string> auth_error_message(std::string_view body);

} // namespace corvella::supabase
