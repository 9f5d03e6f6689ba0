#pragma once

// The credential operations every subsystem uses. Values are text stored under the service "corvella"
// and addressed by account name; a missing item reads as absent. Nothing here logs a value, only keys
// and lengths.
//
//   auto token = TRY(get_supabase_access_token());   // std::optional<std::string>
//   TRY(set_credential("openai_api_key", key));

#include <optional>
#include <string>
#include <string_view>

#include "config/credential_store.hpp"
#include "errors/app_error.hpp"

namespace corvella {

inline constexpr std::string_view kSupabaseAccessTokenBase = "supabase_access_token";
inline constexpr std::string_view kSupabaseRefreshTokenBase = "supabase_refresh_token";
inline constexpr std::string_view kVireonPasswordAccount = "vireon_password";
inline constexpr std::string_view kVireonWritePasswordAccount = "vireon_write_password";

// Keychain errors of the store: "Failed to get credential: ...", "Invalid credential encoding: ...".
AppResult<std::optional<std::string>> get_credential(std::string_view key);
// "Failed to store credential: ...". An existing value is replaced in one step.
AppResult<void> set_credential(std::string_view key, std::string_view value);
// Succeeds also when no item existed; "Failed to delete credential: ...".
AppResult<void> delete_credential(std::string_view key);

// "<base>:<project>".
std::string token_key(std::string_view base, std::string_view project);

// The backend tokens of the current project (the run environment's `project`).
AppResult<std::optional<std::string>> get_supabase_access_token();
AppResult<void> set_supabase_access_token(std::string_view token);
AppResult<std::optional<std::string>> get_supabase_refresh_token();
AppResult<void> set_supabase_refresh_token(std::string_view token);
// Deletes both token items of the current project; failures are logged and the call still succeeds.
void clear_supabase_tokens();

AppResult<void> clear_vireon_password();
AppResult<void> clear_vireon_write_password();

// The same operations on a given store (the functions above use the process-wide credential_store()).
AppResult<std::optional<std::string>> get_credential(CredentialStore& store, std::string_view key);
AppResult<void> set_credential(CredentialStore& store, std::string_view key, std::string_view value);
AppResult<void> delete_credential(CredentialStore& store, std::string_view key);

} // namespace corvella
