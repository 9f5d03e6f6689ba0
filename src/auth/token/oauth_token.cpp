/*
 * Sends a form to the OAuth token endpoint and sorts the outcome into tokens or a kind of failure.
 * Callers get only that kind, which tells them whether to try later or sign in again; the detail
 * stays in the log.
 */
#include "auth/token/oauth_token.hpp"

#include <spdlog/spdlog.h>

#include "http/http.hpp"

namespace corvella {

Result<OAuthTokens, TokenFailure> oauth_token_request(std::string_view base, const TokenForm& form,
                                                      std::chrono::milliseconds timeout) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::string(base) + "/auth/v1/oauth/token";
  request.headers.set("Content-Type", "application/x-www-form-urlencoded");
  request.body = form_body(form);
  request.timeout = timeout;
  // A redirect would carry the form (refresh token, code verifier) to another place.
  request.follow_redirects = false;

  auto sent = http_perform(request);
  if (!sent) {
    spdlog::warn("[AUTH] OAuth token endpoint not reached: {}", sent.error().message);
    return fail(TokenFailure::TryLater);
  }
  const HttpResponse& response = *sent;
  if (response.ok()) {
    auto tokens = read_json_text<OAuthTokens>(response.body);
    // A successful status with an unreadable body says nothing against the sign-in itself, so it
    // does not ask for a new one.
    if (!tokens) {
      spdlog::error("[AUTH] OAuth token answer unreadable ({}): {}", response.status, tokens.error().to_string());
      return fail(TokenFailure::TryLater);
    }
    return std::move(tokens).value();
  }
  // The status is narrowed to 16 bits for the classification. A value outside that range becomes 0
  // instead of wrapping: 65936 would otherwise pass as 400.
  const auto status = response.status >= 0 && response.status <= 0xFFFF ? static_cast<std::uint16_t>(response.status)
                                                                        : std::uint16_t{0};
  const TokenFailure failure = classify_token_failure(status, response.body);
  spdlog::warn("[AUTH] OAuth token endpoint answered {} → {}", response.status, token_failure_name(failure));
  return fail(failure);
}

} // namespace corvella
