#pragma once

// Two small readings the dictation's preparation and its ticket calls make: when a sign-in token runs
// out, and which stage words describe a failed transfer.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/http.hpp"

namespace corvella::dictation::readiness {

// The "exp" claim of the token's middle part (unpadded base64url JSON) as seconds since 1970; none for
// a token without ".", a part that does not decode or read, or an "exp" that is no whole number in
// the signed 64-bit range.
std::optional<std::int64_t> token_expires_at(std::string_view token);

// The words whose flag is set, in the given order.
std::vector<std::string_view> transport_words(std::span<const std::pair<bool, std::string_view>> flags);

// connect, timeout, request, body, decode, as they apply to the failure.
std::vector<std::string_view> stage_words(const HttpStages& stages);

} // namespace corvella::dictation::readiness
