#pragma once

// What an operation on the person's backend tables needs of the sign-in: a backend client carrying the
// person's current access token, and the signed-in person's id. The program's access reads both from
// the keychain afresh on every call; tests put their own in its place.
//
//   auto client = TRY(access.authenticated_client());   // Unauthorized when nobody is signed in
//   auto rows = TRY(client.from("chat_sessions").select("*").execute<std::vector<Row>>());

#include <functional>
#include <optional>
#include <string>

#include "backend/client.hpp"
#include "errors/app_error.hpp"

namespace corvella {

struct SignedInAccess {
  std::function<AppResult<supabase::SupabaseClient>()> authenticated_client;
  std::function<AppResult<std::optional<std::string>>()> signed_in_user_id;
};

// A fresh client of the run environment's backend (which must be set) carrying the token of
// get_valid_access_token, renewed first when it is about to expire; Unauthorized when none is stored.
// The token's length is logged, never the token.
AppResult<supabase::SupabaseClient> get_authenticated_client();

// The access of the running program: get_authenticated_client, and the person of the stored token as
// get_auth_state reads it.
SignedInAccess signed_in_access();

} // namespace corvella
