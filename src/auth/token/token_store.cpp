/*
 * Hands out the stored access token, renews it when it has expired, and stores, deletes or moves
 * the token pair. get_valid_access_token and refresh_access_token both renew through renew_shared,
 * which lets one caller run renew_once while the others wait on its future. The gate's mutex
 * covers the future, the generation and the storing of a pair, but is not held during a token
 * request. Sign-out and a new sign-in raise the generation, and store_if_current compares it
 * before writing, so a renewal started earlier drops its result.
 */
#include "auth/token/token_store.hpp"

#include <cstdint>
#include <future>
#include <mutex>

#include <spdlog/spdlog.h>

#include "auth/token/jwt.hpp"
#include "auth/token/oauth_token.hpp"
#include "backend/client.hpp"
#include "config/credentials.hpp"
#include "config/environment.hpp"

namespace corvella {
namespace {

using Renewal = std::shared_future<AppResult<std::string>>;

// The one renewal in flight and the sign-out generation. A renewal remembers the generation it started
// in and stores its pair only when no sign-out has happened since.
struct RenewalGate {
  std::mutex mutex;
  // Empty while no renewal runs. It is a shared future because several callers may read the one
  // result.
  std::optional<Renewal> in_flight;
  // Raised by a new sign-in as well as by a sign-out.
  std::uint64_t generation = 0;
};

RenewalGate& gate() {
  static RenewalGate instance;
  return instance;
}

// Stores the pair under the gate's lock, so a sign-out either comes before (and the pair is dropped) or
// after (and deletes it).
AppResult<std::string> store_if_current(std::uint64_t generation, const std::string& access,
                                        const std::string& refresh) {
  std::lock_guard lock(gate().mutex);
  if (gate().generation != generation) {
    spdlog::info("[TOKEN] Signed out during the renewal; its new login is not stored");
    return fail(AppError::unauthorized());
  }
  TRY(set_supabase_refresh_token(refresh));
  TRY(set_supabase_access_token(access));
  spdlog::info("[TOKEN] Access token refreshed successfully");
  return access;
}

// Runs without the gate's lock. The caller's generation is only passed on to store_if_current,
// which decides after the request whether the new pair may still be written.
AppResult<std::string> renew_once(std::uint64_t generation) {
  const auto refresh = TRY(get_supabase_refresh_token());
  if (!refresh) {
    spdlog::warn("[TOKEN] No refresh token available, user must re-login");
    return fail(AppError::unauthorized());
  }
  const Environment& env = environment();
  const std::string base = env.supabase_base();
  const auto access = TRY(get_supabase_access_token());
  // The access token is read here only for its claim, so an expired one serves too. Without a
  // stored token or without the claim, the session refresh below is used.
  const auto client_id = access ? claim(*access, "client_id") : std::nullopt;

  if (client_id) {
    spdlog::info("[TOKEN] Refreshing a web sign-in login (OAuth client {})", short_id(*client_id));
    auto tokens = oauth_token_request(base, refresh_form(*refresh, *client_id));
    if (!tokens) {
      if (tokens.error() == TokenFailure::SignInAgain) return fail(AppError::unauthorized());
      return fail(AppError::network("the login could not be renewed right now"));
    }
    return store_if_current(generation, tokens->access_token, tokens->refresh_token);
  }

  spdlog::info("[TOKEN] Refreshing access token...");
  const supabase::SupabaseClient client(base, env.anon_key, env.web_base());
  auto session = client.refresh_session(*refresh);
  if (!session) {
    spdlog::error("[TOKEN] Token refresh failed: {}", session.error().debug_string());
    return fail(AppError::unauthorized());
  }
  return store_if_current(generation, session->access_token, session->refresh_token);
}

// Runs a renewal, or joins the one in flight. `seen` is the expired access token the caller found: when
// another renewal has replaced it with a good one meanwhile, that one is returned without a request.
AppResult<std::string> renew_shared(const std::optional<std::string>& seen) {
  std::promise<AppResult<std::string>> promise;
  std::uint64_t generation = 0;
  {
    std::unique_lock lock(gate().mutex);
    if (gate().in_flight) {
      // The future is copied under the lock because the running caller resets in_flight. The wait
      // comes after the unlock: the running caller needs this mutex to store its pair and to
      // finish, so waiting with it held would deadlock.
      Renewal running = *gate().in_flight;
      lock.unlock();
      return running.get();
    }
    // Say a caller found T1 expired, and another caller's renewal stored T2 and ended before this
    // lock was taken: T2 differs from T1 and is returned if still good. A failed keychain read
    // falls through to a renewal. refresh_access_token passes no token and so skips this shortcut.
    if (seen) {
      auto current = get_supabase_access_token();
      if (current && *current && **current != *seen && !is_token_expired(**current)) return std::move(**current);
    }
    // Both are set under one lock, so a sign-out from here on makes the remembered generation
    // differ.
    gate().in_flight = promise.get_future().share();
    generation = gate().generation;
  }
  // This error is what the waiting callers receive if renew_once throws a std::exception.
  AppResult<std::string> result = fail(AppError::internal("token renewal failed unexpectedly"));
  try {
    result = renew_once(generation);
  } catch (const std::exception& error) {
    spdlog::error("[TOKEN] Token refresh failed: {}", error.what());
  }
  {
    std::lock_guard lock(gate().mutex);
    // By now a successful renewal has stored its pair, so a caller arriving next finds the new
    // token. Those already waiting hold their own copy of the future and still get the result set
    // below.
    gate().in_flight.reset();
  }
  promise.set_value(result);
  return result;
}

} // namespace

AppResult<std::string> get_valid_access_token() {
  auto token = TRY(get_supabase_access_token());
  if (!token) {
    spdlog::warn("[TOKEN] No access token in keychain");
    return fail(AppError::unauthorized());
  }
  if (!is_token_expired(*token)) return std::move(*token);
  return renew_shared(token);
}

AppResult<std::string> refresh_access_token() {
  return renew_shared(std::nullopt);
}

AppResult<void> store_token_pair(std::string_view access_token, std::string_view refresh_token) {
  // A renewal of the earlier login that finishes later must not overwrite this one.
  std::lock_guard lock(gate().mutex);
  // Raised under the same lock as the writes, so a renewal's pair cannot land between the two
  // items of this login.
  ++gate().generation;
  TRY(set_supabase_refresh_token(refresh_token));
  TRY(set_supabase_access_token(access_token));
  return {};
}

void sign_out(CredentialStore& store, std::string_view project) {
  {
    std::lock_guard lock(gate().mutex);
    // A renewal that stored its pair before this point has it deleted below; one that comes to
    // store later sees the changed generation and writes nothing.
    ++gate().generation;
  }
  for (const std::string_view base : {kSupabaseAccessTokenBase, kSupabaseRefreshTokenBase}) {
    auto removed = delete_credential(store, token_key(base, project));
    if (!removed) {
      spdlog::warn("[AUTH] could not remove the {} of project {}: {}", base, project, removed.error().message());
    }
  }
}

void sign_out(std::string_view project) {
  auto store = credential_store();
  sign_out(*store, project);
}

std::string LegacyLogin::describe() const {
  switch (kind) {
    case Kind::Nothing:
      return "nothing stored";
    case Kind::Moved:
      return "moved to project " + project;
    case Kind::Superseded:
      return "project " + project + " already had its own";
    case Kind::UnknownIssuer:
      return "issuer of no known project (" + host.value_or("no readable issuer") + ")";
  }
  return "";
}

AppResult<LegacyLogin> migrate_legacy_login() {
  const auto bare_access = TRY(get_credential(kSupabaseAccessTokenBase));
  if (!bare_access) return LegacyLogin{LegacyLogin::Kind::Nothing, {}, {}};
  const auto host = issuer_host(*bare_access);
  const auto project = host ? project_of_host(*host) : std::nullopt;
  // The bare pair stays in place here, since no project is known to move it to.
  if (!project) return LegacyLogin{LegacyLogin::Kind::UnknownIssuer, {}, host};

  LegacyLogin outcome{LegacyLogin::Kind::Superseded, *project, {}};
  const auto own = TRY(get_credential(token_key(kSupabaseAccessTokenBase, *project)));
  if (!own) {
    const auto bare_refresh = TRY(get_credential(kSupabaseRefreshTokenBase));
    if (bare_refresh) TRY(set_credential(token_key(kSupabaseRefreshTokenBase, *project), *bare_refresh));
    // The access token goes last because its presence is the test for a project's own login. If
    // this write fails, the next run finds none and repeats the move.
    TRY(set_credential(token_key(kSupabaseAccessTokenBase, *project), *bare_access));
    outcome.kind = LegacyLogin::Kind::Moved;
  }
  // Reached only after the needed writes succeeded, as TRY returns earlier on a failure and so
  // keeps the bare pair. With Superseded the bare pair is deleted without being copied.
  TRY(delete_credential(kSupabaseAccessTokenBase));
  TRY(delete_credential(kSupabaseRefreshTokenBase));
  return outcome;
}

} // namespace corvella
