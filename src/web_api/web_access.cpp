/*
 * Binds the proxies' access to the run environment; the token is fetched only when a request asks.
 */
#include "web_api/web_access.hpp"

#include "auth/token/token_store.hpp"
#include "config/environment.hpp"

namespace corvella::web_api {

WebAccess program_web_access() {
  const Environment& env = environment();
  return WebAccess{[] { return get_valid_access_token(); }, env.web_base(), env.supabase.text, env.anon_key, {}};
}

} // namespace corvella::web_api
