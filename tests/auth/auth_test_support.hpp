#pragma once

// Shared pieces of the sign-in tests: unsigned tokens with chosen claims, and the log guard.
//
// The log guard captures every log line of the test process at the most detailed level. Tests name each
// secret they hand to the code (tokens, codes, verifiers) with remember_secret(); when the process ends,
// the guard fails the run if any of them appears in the captured log.

#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace corvella::auth_test {

// An unsigned JWT: header {"alg":"none"}, the claims as payload, a dummy signature.
std::string make_jwt(const Json& claims);
// The same with a raw payload text (for malformed payloads).
std::string make_jwt_raw(std::string_view payload_bytes);

// Registers a value that must never reach a log line; returns it.
const std::string& remember_secret(const std::string& value);

// The log captured so far.
std::string captured_log();

} // namespace corvella::auth_test

#include "config/environment.hpp"
#include "fakes/fake_auth_oauth.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_http_server.hpp"

namespace corvella::auth_test {

inline constexpr const char* kTestClientId = "11111111-2222-4333-8444-555555555555";

// The fake backend of this test process, started on first use, and its server.
testing::FakeBackend& backend();
testing::FakeHttpServer& backend_server();
// The OAuth server of the test client on backend(); the backend accepts the tokens it issues.
testing::FakeAuthOAuth& oauth();
// The run environment of this test process: backend and web platform at backend_server(), project
// "testproj", anon key "test-anon-key", the OAuth client kTestClientId. Stored on first use.
const Environment& test_environment();

} // namespace corvella::auth_test
