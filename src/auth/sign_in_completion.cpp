/*
 * Finishes a browser sign-in from the link that comes back. handle_callback looks at the pending
 * flow under the state's mutex and sends a web flow down one path and everything else down the
 * provider path. Both paths trade the code and its verifier for a token pair, store the pair, and
 * only then return the person. The mutex guards the pending flow alone and is not held while a
 * token request runs.
 */
#include "auth/sign_in_completion.hpp"

#include <map>

#include <spdlog/spdlog.h>

#include "auth/token/jwt.hpp"
#include "auth/token/oauth_token.hpp"
#include "auth/token/token_store.hpp"
#include "backend/auth_records.hpp"
#include "backend/http_failure.hpp"
#include "config/environment.hpp"
#include "http/http.hpp"
#include "util/encoding.hpp"

namespace corvella {
namespace {

// The one text for every web failure up to the storing of the tokens; the particular reason goes
// to the log only.
constexpr std::string_view kSignInAgain = "Sign-in did not complete. Please sign in again.";
constexpr std::chrono::milliseconds kExchangeTimeout{30'000};

AppResult<AuthUser> complete_web_sign_in(Result<WebCode, WebCallbackRefused> accepted) {
  if (!accepted) {
    spdlog::warn("[AUTH] Web sign-in callback refused: {}", accepted.error().text());
    return fail(AppError::auth_failed(std::string(kSignInAgain)));
  }
  const Environment& env = environment();
  const WebCode& web = *accepted;
  auto tokens = oauth_token_request(env.supabase_base(), exchange_form(web.code, web.code_verifier, web.client_id));
  if (!tokens) {
    spdlog::warn("[AUTH] Web sign-in code exchange failed: {}", token_failure_name(tokens.error()));
    return fail(AppError::auth_failed(std::string(kSignInAgain)));
  }
  // The person of a web sign-in is read from the access token's claims, whereas the provider path
  // takes them from the user in the exchange answer. The check comes before storing, so a token
  // that names nobody is never stored.
  const auto id = claim(tokens->access_token, "sub");
  if (!id) {
    spdlog::error("[AUTH] Web sign-in token carries no user id");
    return fail(AppError::auth_failed(std::string(kSignInAgain)));
  }
  const std::string email = claim(tokens->access_token, "email").value_or("");
  // A failure to store ends the sign-in with that error, so an AuthUser is returned only once the
  // pair is kept.
  TRY(store_token_pair(tokens->access_token, tokens->refresh_token));
  spdlog::info("[AUTH] Signed in through the web: {} · {}", email, env.project);
  return AuthUser{*id, email, std::nullopt};
}

AppResult<AuthUser> complete_provider_sign_in(std::string_view link, AuthState& state) {
  spdlog::debug("[AUTH] URL length={}, has_code={}", link.size(), link.find("code=") != std::string_view::npos);
  const auto parts = parse_link(link);
  if (!parts) return fail(AppError::auth_failed("Invalid callback URL: " + parts.error().message));
  std::map<std::string, std::string> params;
  for (auto& [name, value] : query_parameters(parts->query)) params[name] = value; // the last value counts
  spdlog::debug("[AUTH] Parsed {} callback parameters", params.size());

  // The provider's refusal is looked for before the code and before the pending flow is taken, so
  // a link with an error, or one without a code, leaves that flow in place. The longer
  // error_description is preferred over the short error when both are present.
  if (const auto error = params.find("error"); error != params.end()) {
    const auto description = params.find("error_description");
    const std::string message = description != params.end() ? description->second : error->second;
    spdlog::error("[AUTH] OAuth error: {}", message);
    return fail(AppError::auth_failed(message));
  }
  const auto code = params.find("code");
  if (code == params.end()) return fail(AppError::auth_failed("Missing authorization code"));
  spdlog::info("[AUTH] Authorization code received (length={})", code->second.size());

  // Swapping with an empty optional takes the flow out in one step under the lock, so of two
  // callbacks for the same flow only one gets the verifier and the other ends with "No pending
  // login flow". The flow is used up from here on, even if the exchange below fails; trying again
  // needs a new sign-in.
  std::optional<PkceFlow> flow;
  {
    std::lock_guard lock(state.mutex);
    flow.swap(state.pending);
  }
  if (!flow) return fail(AppError::auth_failed("No pending login flow"));

  spdlog::info("[AUTH] Exchanging code for tokens via PKCE");
  auto answer = exchange_code(code->second, flow->code_verifier);
  if (!answer) return fail(AppError::auth_failed(answer.error().message));
  spdlog::info("[AUTH] Token exchange successful, storing in keychain");
  TRY(store_token_pair(answer->access_token, answer->refresh_token));
  const std::string email = answer->user.email.value_or("");
  spdlog::info("[AUTH] Authentication complete: {}", email);
  return AuthUser{answer->user.id, email, std::nullopt};
}

} // namespace

AppResult<AuthUser> handle_callback(std::string_view link, AuthState& state) {
  spdlog::info("[AUTH] Deep link callback received");
  // Stays empty when nothing is pending or the pending flow is not a web one; the provider path
  // then reports a missing flow itself. The verdict is carried out of the locked block so that the
  // exchange runs without the mutex.
  std::optional<Result<WebCode, WebCallbackRefused>> accepted;
  {
    std::lock_guard lock(state.mutex);
    if (state.pending && state.pending->web) accepted.emplace(accept_web_callback(state.pending, link));
  }
  if (accepted) return complete_web_sign_in(std::move(*accepted));
  return complete_provider_sign_in(link, state);
}

Result<TokenResponse, CodeExchangeError> exchange_code(std::string_view code, std::string_view code_verifier) {
  const Environment& env = environment();
  HttpRequest request;
  request.method = "POST";
  request.url = env.supabase_base() + "/auth/v1/token?grant_type=pkce";
  spdlog::info("[AUTH] Token exchange: code_len={}, verifier_len={}, url={}", code.size(), code_verifier.size(),
               without_query(request.url));
  request.headers.set("apikey", env.anon_key);
  request.headers.set("Authorization", "Bearer " + env.anon_key);
  request.headers.set("Content-Type", "application/json");
  request.body = to_json_text(Json{{"auth_code", code}, {"code_verifier", code_verifier}});
  request.timeout = kExchangeTimeout;
  request.follow_redirects = false; // the body carries the code and its verifier

  auto sent = http_perform(request);
  if (!sent) {
    spdlog::error("[AUTH] Token exchange network error: {}", sent.error().message);
    return fail(CodeExchangeError{"Network error: " + sent.error().message});
  }
  const HttpResponse& response = *sent;
  const std::string status = status_with_reason(response.status);
  spdlog::info("[AUTH] Token exchange response status: {}", status);
  if (!response.ok()) {
    spdlog::error("[AUTH] Token exchange failed: {} - {}", status, response.body);
    // The backend's own message is used when its answer holds one; otherwise the status stands in,
    // so the person always gets some reason.
    if (auto message = supabase::auth_error_message(response.body)) return fail(CodeExchangeError{*message});
    return fail(CodeExchangeError{"Token exchange failed (" + status + ")"});
  }
  // A successful status is not enough: a body that does not read as TokenResponse also fails, with
  // the parse detail in the log and a fixed message for the caller.
  auto tokens = read_json_text<TokenResponse>(response.body);
  if (!tokens) {
    spdlog::error("[AUTH] Failed to parse token response: {}", tokens.error().to_string());
    return fail(CodeExchangeError{"Invalid response from auth server"});
  }
  return std::move(tokens).value();
}

} // namespace corvella
