/*
 * Reads who is signed in out of the claims in the middle part of an access token. get_auth_state
 * fetches the stored token and hands it to auth_user_of_token, which splits, decodes and parses
 * it; a failure at either stage ends the call with that error.
 */
#include "auth/auth_user.hpp"

#include <spdlog/spdlog.h>

#include "config/credentials.hpp"
#include "util/encoding.hpp"

namespace corvella {
namespace {

// A claim that is a non-empty text; an empty claim counts as absent.
std::optional<std::string> text_member(const Json& payload, const char* name) {
  if (!payload.is_object()) return std::nullopt;
  const auto it = payload.find(name);
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  auto value = it->get<std::string>();
  if (value.empty()) return std::nullopt;
  return value;
}

} // namespace

AppResult<AuthUser> auth_user_of_token(std::string_view token) {
  std::size_t dots = 0;
  for (char c : token) dots += c == '.' ? 1 : 0;
  // Exactly two dots are required, which also makes both find calls below certain to succeed. For
  // "aa.bbb.cc", first is 2 and second is 6, so substr(3, 3) gives "bbb".
  if (dots != 2) return fail(AppError::auth_failed("Invalid token format"));
  const auto first = token.find('.');
  const auto second = token.find('.', first + 1);
  const auto bytes = base64url_decode(token.substr(first + 1, second - first - 1));
  if (!bytes) return fail(AppError::auth_failed("Invalid token encoding"));
  const auto payload = parse_json(*bytes);
  if (!payload) return fail(AppError::auth_failed("Invalid token payload"));
  // A missing "sub" or "email" becomes an empty text, not a failure, so a caller can receive an
  // empty id.
  return AuthUser{text_member(*payload, "sub").value_or(""), text_member(*payload, "email").value_or(""),
                  text_member(*payload, "name")};
}

AppResult<std::optional<AuthUser>> get_auth_state() {
  const auto token = TRY(get_supabase_access_token());
  if (!token) {
    spdlog::debug("[AUTH] No access token in keychain");
    return std::optional<AuthUser>{};
  }
  spdlog::debug("[AUTH] Found access token, decoding...");
  auto user = TRY(auth_user_of_token(*token));
  spdlog::info("[AUTH] Session found: {}", user.email);
  return std::optional<AuthUser>{std::move(user)};
}

} // namespace corvella
