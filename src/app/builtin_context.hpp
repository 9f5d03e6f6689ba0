#pragma once

// The stand-in application context used until the embedded front end is built in: the main window
// with a small page of ours that shows the version and answers the quit request, and the About page.
// Every window may call every command; "main" and "about" may listen to events.

#include <string>

#include "platform/shell_context.hpp"

namespace corvella::app {

platform::AppContext builtin_app_context();

// The policy of the built-in pages: scripts and everything else only from the asset origin.
inline constexpr const char* kBuiltinContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'";

} // namespace corvella::app
