#pragma once

// The one request to the backend's OAuth token endpoint, shared by the renewal of a web sign-in and the
// code exchange that completes one.

#include <chrono>
#include <string_view>

#include "auth/token/token_answers.hpp"
#include "util/result.hpp"

namespace corvella {

inline constexpr std::chrono::milliseconds kOAuthTokenTimeout{30'000};

// POST <base>/auth/v1/oauth/token with the form, no other header, no redirect followed. A 2xx answer
// that reads as OAuthTokens is the result; an unreachable endpoint, an unreadable answer and every
// refusal not classed SignInAgain give TryLater. Neither the body nor a token is logged.
Result<OAuthTokens, TokenFailure> oauth_token_request(std::string_view base, const TokenForm& form,
                                                      std::chrono::milliseconds timeout = kOAuthTokenTimeout);

} // namespace corvella
