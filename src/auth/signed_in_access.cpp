/*
 * Supplies backend operations with a client that acts for the signed-in person, and with that
 * person's id. The token is obtained before the client is built, so without a valid one no client
 * exists. The two callables capture nothing, so each call reads the sign-in anew.
 */
#include "auth/signed_in_access.hpp"

#include <spdlog/spdlog.h>

#include "auth/auth_user.hpp"
#include "auth/token/token_store.hpp"
#include "config/environment.hpp"

namespace corvella {

AppResult<supabase::SupabaseClient> get_authenticated_client() {
  spdlog::debug("[AUTH CLIENT] Starting get_authenticated_client()");
  spdlog::debug("[AUTH CLIENT] Getting valid access token...");
  auto token = TRY(get_valid_access_token());
  spdlog::debug("[AUTH CLIENT] \u2705 Got access token (length: {})", token.size());
  const Environment& env = environment();
  auto client =
      supabase::SupabaseClient(env.supabase_base(), env.anon_key, env.web_base()).with_access_token(std::move(token));
  spdlog::debug("[AUTH CLIENT] \u2705 Client created successfully");
  return client;
}

SignedInAccess signed_in_access() {
  SignedInAccess access;
  access.authenticated_client = [] { return get_authenticated_client(); };
  access.signed_in_user_id = []() -> AppResult<std::optional<std::string>> {
    auto user = TRY(get_auth_state());
    // Nobody signed in is a success holding an empty optional; an error means the stored token
    // could not be read.
    if (!user) return std::optional<std::string>{};
    return std::optional<std::string>{std::move(user->id)};
  };
  return access;
}

} // namespace corvella
