/*
 * Builds the form bodies of token requests and sorts failed token answers into signing in again or
 * trying later. refresh_form lists its pairs in sending order, and form_body joins such a list
 * into one encoded text. classify_token_failure falls back to TryLater, so only a 401 or a
 * recognised refusal code costs the person the login.
 */
#include "auth/token/token_answers.hpp"

#include <array>

#include "util/encoding.hpp"

namespace corvella {

std::string form_body(const TokenForm& form) {
  std::string body;
  for (const auto& [name, value] : form) {
    // Pairs {a, 1} and {b, 2} give "a=1&b=2"; an empty form gives an empty body.
    if (!body.empty()) body += '&';
    body += form_encode(name);
    body += '=';
    body += form_encode(value);
  }
  return body;
}

TokenForm refresh_form(std::string_view refresh_token, std::string_view client_id) {
  return {{"grant_type", "refresh_token"},
          {"refresh_token", std::string(refresh_token)},
          {"client_id", std::string(client_id)}};
}

std::string_view token_failure_name(TokenFailure failure) {
  return failure == TokenFailure::SignInAgain ? "SignInAgain" : "TryLater";
}

TokenFailure classify_token_failure(std::uint16_t status, std::string_view body) {
  if (status == 401) return TokenFailure::SignInAgain;
  if (status != 400 && status != 403) return TokenFailure::TryLater;
  const auto parsed = parse_json(body);
  if (!parsed || !parsed->is_object()) return TokenFailure::TryLater;
  const Json& value = *parsed;
  const Json* code = nullptr;
  // "error" decides whenever it is present: {"error": 5, "error_code": "invalid_grant"} is
  // TryLater, because "error_code" is looked at only when "error" is absent.
  if (auto it = value.find("error"); it != value.end()) {
    code = &*it;
  } else if (auto other = value.find("error_code"); other != value.end()) {
    code = &*other;
  }
  if (code == nullptr || !code->is_string()) return TokenFailure::TryLater;
  static constexpr std::array<std::string_view, 7> kRefusals = {
      "invalid_grant",       "invalid_client",          "session_expired",           "session_not_found",
      "invalid_credentials", "refresh_token_not_found", "refresh_token_already_used"};
  const auto& text = code->get_ref<const std::string&>();
  for (auto refusal : kRefusals) {
    if (text == refusal) return TokenFailure::SignInAgain;
  }
  return TokenFailure::TryLater;
}

} // namespace corvella
