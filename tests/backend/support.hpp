#pragma once

// Shared set-up of the backend client tests: a raw recording server or the in-memory backend, and a
// client pointed at it.

#include "backend/client.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_http_server.hpp"

namespace corvella::supabase::testing_support {

inline constexpr const char* kKey = "anon-key-123";
inline constexpr const char* kToken = "user-token-abc";

inline SupabaseClient client_for(const corvella::testing::FakeHttpServer& server) {
  return SupabaseClient(server.base_url(), kKey, "http://web.invalid");
}

inline SupabaseClient authed_client_for(const corvella::testing::FakeHttpServer& server) {
  return client_for(server).with_access_token(kToken);
}

// An AppError's kind and text, for readable comparisons.
inline std::string describe(const AppError& error) {
  return error.debug_string();
}

} // namespace corvella::supabase::testing_support
