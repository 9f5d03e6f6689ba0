/*
 * Wraps a CredentialStore with logging and turns its failures into keychain errors. The functions
 * without a store argument pass the process-wide store to those that take one. The token functions
 * first derive the account name from the current project, so the run environment must have been
 * stored before they are called. A missing item is an ordinary result when reading or deleting,
 * not an error.
 */
#include "config/credentials.hpp"

#include <spdlog/spdlog.h>

#include "config/environment.hpp"
#include "util/text.hpp"

namespace corvella {

namespace {

// The store's way of saying that no item exists, as opposed to a real failure.
bool is_not_found(const KeychainFailure& failure, bool deleting) {
  // Goes by the description, not the numeric code. The text "no credential store installed"
  // contains none of these phrases, so that failure stays a real error.
  const std::string text = to_lower_ascii(failure.description);
  if (text.find("not found") != std::string::npos || text.find("could not be found") != std::string::npos ||
      text.find("-25300") != std::string::npos) {
    return true;
  }
  // Counts as already gone for a delete only; on a read the same text is reported as a failure.
  return deleting && text.find("invalid record") != std::string::npos;
}

} // namespace

AppResult<std::optional<std::string>> get_credential(CredentialStore& store, std::string_view key) {
  spdlog::info("[KEYCHAIN] Reading credential: service={}, key={}", kCredentialService, key);
  auto read = store.read(key);
  if (!read) {
    const KeychainFailure& failure = read.error();
    if (is_not_found(failure, false)) {
      spdlog::debug("[KEYCHAIN] Credential not found for key={} (code={})", key, failure.code);
      return std::optional<std::string>{};
    }
    spdlog::warn("[KEYCHAIN] Unexpected error for key={}: code={}, error='{}'", key, failure.code,
                 to_lower_ascii(failure.description));
    return fail(AppError::keychain("Failed to get credential: " + failure.description));
  }
  if (!read->has_value()) {
    spdlog::debug("[KEYCHAIN] Credential not found for key={} (code={})", key, -25300);
    return std::optional<std::string>{};
  }
  const std::string& data = **read;
  spdlog::info("[KEYCHAIN] SUCCESS: Got credential key={}, length={}", key, data.size());
  // Undecodable data is an error and not an absent value, so the caller can tell a damaged item
  // from one that was never stored.
  if (!is_valid_utf8(data)) {
    return fail(AppError::keychain("Invalid credential encoding: the data is not valid UTF-8"));
  }
  return std::optional<std::string>{data};
}

AppResult<void> set_credential(CredentialStore& store, std::string_view key, std::string_view value) {
  spdlog::debug("[KEYCHAIN] Storing credential: service={}, key={}, value_len={}", kCredentialService, key,
                value.size());
  auto written = store.write(key, value);
  if (!written) {
    const std::string& description = written.error().description;
    spdlog::error("[KEYCHAIN] Failed to store credential: key={}, error={}", key, description);
    return fail(AppError::keychain("Failed to store credential: " + description));
  }
  spdlog::info("[KEYCHAIN] Successfully stored credential: key={}", key);
  return {};
}

AppResult<void> delete_credential(CredentialStore& store, std::string_view key) {
  auto removed = store.remove(key);
  // Two outcomes besides a real removal count as done: the store answering false because there was
  // no item, and a failure whose text says the same.
  if (!removed && !is_not_found(removed.error(), true)) {
    return fail(AppError::keychain("Failed to delete credential: " + removed.error().description));
  }
  return {};
}

AppResult<std::optional<std::string>> get_credential(std::string_view key) {
  // The shared_ptr returned by credential_store() lives until the call ends, so the store stays
  // alive even if another one is installed meanwhile.
  return get_credential(*credential_store(), key);
}

AppResult<void> set_credential(std::string_view key, std::string_view value) {
  return set_credential(*credential_store(), key, value);
}

AppResult<void> delete_credential(std::string_view key) {
  return delete_credential(*credential_store(), key);
}

// Keeps the tokens of different projects in separate items: supabase_access_token and project abc
// give supabase_access_token:abc. Production and local runs have the same project and so share
// their tokens.
std::string token_key(std::string_view base, std::string_view project) {
  std::string key(base);
  key += ':';
  key += project;
  return key;
}

AppResult<std::optional<std::string>> get_supabase_access_token() {
  return get_credential(token_key(kSupabaseAccessTokenBase, environment().project));
}

AppResult<void> set_supabase_access_token(std::string_view token) {
  return set_credential(token_key(kSupabaseAccessTokenBase, environment().project), token);
}

AppResult<std::optional<std::string>> get_supabase_refresh_token() {
  return get_credential(token_key(kSupabaseRefreshTokenBase, environment().project));
}

AppResult<void> set_supabase_refresh_token(std::string_view token) {
  return set_credential(token_key(kSupabaseRefreshTokenBase, environment().project), token);
}

void clear_supabase_tokens() {
  const std::string& project = environment().project;
  // The two deletes are independent, so a failure on the access token does not keep the refresh
  // token from being deleted.
  if (auto removed = delete_credential(token_key(kSupabaseAccessTokenBase, project)); !removed) {
    spdlog::warn("[AUTH] Could not delete access token (may be owned by different build): {}",
                 removed.error().message());
  }
  if (auto removed = delete_credential(token_key(kSupabaseRefreshTokenBase, project)); !removed) {
    spdlog::warn("[AUTH] Could not delete refresh token (may be owned by different build): {}",
                 removed.error().message());
  }
}

AppResult<void> clear_vireon_password() {
  auto removed = delete_credential(kVireonPasswordAccount);
  if (!removed) {
    spdlog::error("[KEYCHAIN] REVOKE FAILED for vireon_password \u2014 the read credential will survive: {}",
                  removed.error().message());
  }
  // Unlike clear_supabase_tokens, this passes the failure on after logging it, so the caller
  // learns that the password may still be stored.
  return removed;
}

AppResult<void> clear_vireon_write_password() {
  auto removed = delete_credential(kVireonWritePasswordAccount);
  if (!removed) {
    spdlog::warn("[KEYCHAIN] could not clear legacy vireon_write_password (inert, harmless): {}",
                 removed.error().message());
  }
  return removed;
}

} // namespace corvella
