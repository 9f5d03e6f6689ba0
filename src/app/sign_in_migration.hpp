#pragma once

// The start-up step that moves a sign-in stored by older versions under the bare keychain names to the
// names of its backend project, and logs what it found. It never stops the start-up: a keychain that
// cannot be read is only reported.

#include "auth/token/token_store.hpp"
#include "errors/app_error.hpp"

namespace corvella::app {

// Logs the outcome of the move: nothing for "nothing stored", one info or warn record otherwise.
void log_legacy_login_outcome(const AppResult<LegacyLogin>& outcome);

// Runs the move on the process-wide credential store and logs its outcome.
void migrate_legacy_login_at_start();

} // namespace corvella::app
