/*
 * Runs the move of an older stored sign-in and turns its outcome into at most one log record; a
 * returned failure becomes a warning.
 */
#include "app/sign_in_migration.hpp"

#include <spdlog/spdlog.h>

namespace corvella::app {

void log_legacy_login_outcome(const AppResult<LegacyLogin>& outcome) {
  if (!outcome) {
    spdlog::warn("[AUTH] could not check for a login stored before E5b: {}", outcome.error().message());
    return;
  }
  switch (outcome->kind) {
    case LegacyLogin::Kind::Nothing:
      return;
    case LegacyLogin::Kind::Moved:
      spdlog::info("[AUTH] login moved to project {}", outcome->project);
      return;
    case LegacyLogin::Kind::Superseded:
      spdlog::info("[AUTH] old login removed — project {} already has its own", outcome->project);
      return;
    case LegacyLogin::Kind::UnknownIssuer:
      // No project is known in this case, so the host is named instead, or a fixed text when there
      // is none.
      spdlog::warn("[AUTH] a stored login was issued by {} — no known project; it is not used, sign in again",
                   outcome->host.value_or("an unreadable issuer"));
      return;
  }
}

// Call it after install_logging, as the setup hook does, so the record reaches the program's log.
void migrate_legacy_login_at_start() {
  log_legacy_login_outcome(migrate_legacy_login());
}

} // namespace corvella::app
