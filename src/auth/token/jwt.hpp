#pragma once

// Readers of the claims of a JSON Web Token. The signature is never checked on this side: the backend
// checks it; these readers only decide when to renew, which flow renews, and who is signed in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace corvella {

// The seconds a token must still be valid for; below this it is renewed first.
inline constexpr std::int64_t kTokenRenewBuffer = 300;

// The payload (second part) of a token decoded as base64url without padding and parsed as JSON.
// The text between the first "." and the next "." (or the end); none for a token without ".", an
// undecodable part or text that is not JSON.
std::optional<Json> jwt_payload(std::string_view token);

// A claim of the payload when it is a text of at least one character; an empty text counts as absent.
std::optional<std::string> claim(std::string_view token, std::string_view name);

// The host of the "iss" claim when it is a URL with a host.
std::optional<std::string> issuer_host(std::string_view token);

// The part of an identifier before its first "-" (the whole text when it has none), for log lines.
std::string_view short_id(std::string_view id);

// True when the token must be renewed now: fewer than 300 seconds remain, or its expiry cannot be read
// (not three parts, payload not base64url, not UTF-8, not JSON, "exp" missing or not a 64-bit integer).
bool is_token_expired(std::string_view token);
// The same against a given clock (whole seconds since the Unix epoch).
bool is_token_expired_at(std::string_view token, std::int64_t now_seconds);

// The system clock in whole seconds since the Unix epoch (0 before the epoch).
std::int64_t unix_now_seconds();

} // namespace corvella
