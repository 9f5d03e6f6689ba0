#pragma once

// The signed-in person's token pair in the keychain, and its renewal.
//
// The keychain is the only store of the pair: nothing is cached, every call reads it afresh. Renewal is
// single-flight: one renewal runs at a time in the process and every caller that asks meanwhile gets its
// result, so a refresh token is never spent twice. A sign-out during a renewal wins: the renewal then
// stores nothing. The refresh token is written before the access token, so a failed second write leaves
// an old access token beside the new refresh token (the next renewal still works), never the reverse.

#include <optional>
#include <string>
#include <string_view>

#include "config/credential_store.hpp"
#include "errors/app_error.hpp"

namespace corvella {

// The access token to send now: the stored one when it is good for at least 300 more seconds, else the
// token of a renewal. Unauthorized when none is stored.
AppResult<std::string> get_valid_access_token();

// Renews at once with the stored refresh token and stores the new pair; returns the new access token.
// A token with a "client_id" claim is renewed at the OAuth token endpoint, any other through the
// backend's session refresh. Unauthorized when the grant is refused (or, for the session refresh, on
// any failure); Network "the login could not be renewed right now" when an OAuth renewal may succeed
// later. A failed renewal never deletes the stored tokens.
AppResult<std::string> refresh_access_token();

// Stores the pair of a new sign-in in the current project (refresh token first). A renewal of the earlier
// login still in flight stores nothing afterwards.
AppResult<void> store_token_pair(std::string_view access_token, std::string_view refresh_token);

// Deletes the access and then the refresh token item of the project; failures are logged and the next
// deletion still runs. A renewal in flight stores nothing afterwards.
void sign_out(CredentialStore& store, std::string_view project);
// The same on the process-wide credential store.
void sign_out(std::string_view project);

// Outcome of moving a login stored by older versions under the bare account names.
struct LegacyLogin {
  enum class Kind { Nothing, Moved, Superseded, UnknownIssuer };
  Kind kind = Kind::Nothing;
  std::string project;             // Moved, Superseded
  std::optional<std::string> host; // UnknownIssuer: the issuer's host when readable

  std::string describe() const;
  bool operator==(const LegacyLogin&) const = default;
};

// Moves a bare (project-less) pair to the accounts of the project that issued it.
AppResult<LegacyLogin> migrate_legacy_login();

} // namespace corvella
