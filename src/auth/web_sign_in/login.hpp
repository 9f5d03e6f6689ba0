#pragma once

// The start of a browser sign-in: the PKCE values, the pending flow, the browser.

#include <string_view>

#include "auth/browser_opener.hpp"
#include "auth/web_sign_in/callback.hpp"
#include "config/environment.hpp"
#include "errors/app_error.hpp"

namespace corvella {

// The process-wide sign-in state.
AuthState& auth_state();

// Prepares a web sign-in when the run environment names an OAuth client, else a provider sign-in;
// stores the new flow (replacing any pending one) and opens the authorize URL with the opener.
// Internal "Failed to open browser: {}" when the opener fails (the flow stays pending).
AppResult<void> login(AuthState& state, std::string_view locale, const BrowserOpener& opener = open_in_default_browser);
// The same in a given run environment.
AppResult<void> login(AuthState& state, std::string_view locale, const BrowserOpener& opener, const Environment& env);

} // namespace corvella
