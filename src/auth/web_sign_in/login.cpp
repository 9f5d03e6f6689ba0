/*
 * Starts a browser sign-in by making the PKCE values, storing them as the pending flow and opening
 * the authorize URL. An OAuth client in the environment selects the web sign-in with a state;
 * otherwise the flow has no web part and the provider URL is used. Success means only that the
 * opener succeeded, as the callback arrives separately.
 */
#include "auth/web_sign_in/login.hpp"

#include <spdlog/spdlog.h>

#include "auth/token/jwt.hpp"
#include "auth/web_sign_in/pkce.hpp"
#include "config/environment.hpp"

namespace corvella {
namespace {

// Origin and path of a URL as two texts, for the log line; the query is never logged.
std::pair<std::string, std::string> origin_and_path_parts(std::string_view url) {
  const std::string bare = origin_and_path(url);
  const auto scheme_end = bare.find("://");
  const auto path_start = scheme_end == std::string::npos ? std::string::npos : bare.find('/', scheme_end + 3);
  if (path_start == std::string::npos) return {bare, ""};
  return {bare.substr(0, path_start), bare.substr(path_start)};
}

} // namespace

AuthState& auth_state() {
  static AuthState state;
  return state;
}

AppResult<void> login(AuthState& state, std::string_view locale, const BrowserOpener& opener) {
  return login(state, locale, opener, environment());
}

AppResult<void> login(AuthState& state, std::string_view locale, const BrowserOpener& opener, const Environment& env) {
  const std::string base = without_trailing_slashes(env.supabase_base());
  std::string code_verifier = generate_code_verifier();
  const std::string challenge = code_challenge(code_verifier);

  std::string url;
  PkceFlow flow{std::move(code_verifier), std::nullopt};
  if (env.oauth_client_id) {
    const std::string sign_in_state = generate_state();
    url = authorize_url(base, *env.oauth_client_id, challenge, sign_in_state);
    spdlog::info("[AUTH] sign-in via web · {} · OAuth client {}", env.project, short_id(*env.oauth_client_id));
    flow.web = WebFlow{sign_in_state, *env.oauth_client_id};
  } else {
    url = provider_authorize_url(base, env.web_base(), challenge, locale);
    // A failure here returns before the flow is stored, so an earlier pending sign-in stays as it
    // was.
    if (auto parsed = parse_link(url); !parsed)
      return fail(AppError::internal("Invalid Supabase URL: " + parsed.error().message));
    spdlog::info("[AUTH] sign-in via google (no OAuth client for {}) · locale={}", env.project, locale);
  }
  {
    // Stored before the browser opens, so that a quick callback already finds its flow. The lock
    // ends with this block and is not held while the opener runs.
    std::lock_guard lock(state.mutex);
    state.pending = std::move(flow);
  }
  const auto [origin, path] = origin_and_path_parts(url);
  spdlog::info("[AUTH] Opening browser: {}{}", origin, path);
  auto opened = opener(url);
  if (!opened) {
    spdlog::error("[AUTH] Failed to open browser: {}", opened.error().message);
    return fail(AppError::internal("Failed to open browser: " + opened.error().message));
  }
  spdlog::info("[AUTH] Browser opened, waiting for deep link callback");
  return {};
}

} // namespace corvella
