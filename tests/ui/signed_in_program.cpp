// The desktop program's real start-up with its real pages, signed in against the test's fake cloud,
// for test_ui_signed_in_shell. The run environment points at HARNESS_BACKEND_URL (with
// HARNESS_ANON_KEY) and its web platform at HARNESS_WEB_URL when that is set; the keychain is an in-memory store that
// holds HARNESS_ACCESS_TOKEN as the stored sign-in, as a keychain would after a browser sign-in. The test drives it
// through the test socket.

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/startup.hpp"
#include "config/credential_store.hpp"
#include "config/credentials.hpp"
#include "config/environment.hpp"

namespace {

using namespace corvella;

const char* setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

} // namespace

int main(int argc, char** argv) {
  const std::string url = setting("HARNESS_BACKEND_URL");
  if (url.empty()) {
    std::fprintf(stderr, "HARNESS_BACKEND_URL names no backend\n");
    return 2;
  }
  Environment env;
  env.name = EnvironmentName::Test;
  env.supabase = ParsedUrl{url + "/", "http", "127.0.0.1"};
  // The web platform is the same fake unless the test runs one of its own (HARNESS_WEB_URL).
  const std::string web = setting("HARNESS_WEB_URL");
  env.web = ParsedUrl{(web.empty() ? url : web) + "/", "http", "127.0.0.1"};
  env.anon_key = setting("HARNESS_ANON_KEY");
  env.project = "signedinshell";
  store_environment(env);

  auto keychain = std::make_shared<InMemoryCredentialStore>();
  if (auto stored =
          set_credential(*keychain, token_key(kSupabaseAccessTokenBase, env.project), setting("HARNESS_ACCESS_TOKEN"));
      !stored) {
    std::fprintf(stderr, "the sign-in could not be stored\n");
    return 2;
  }
  app::StartupOptions options;
  options.credentials = keychain;
  app::run(argc, argv, options);
}
