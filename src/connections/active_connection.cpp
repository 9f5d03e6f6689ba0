/*
 * Turns the active connection in the settings into connector inputs, a write target or a write
 * expectation. Functions that need the active record load the configuration anew and pass its
 * settings through active_in. From there active_env_inputs goes on to the keychain and the
 * signed-in person, and it reports a failed load as an error. The other lookups reduce that
 * failure to none or false.
 */
#include "connections/active_connection.hpp"

#include <spdlog/spdlog.h>

#include "config/app_config.hpp"
#include "config/credentials.hpp"
#include "connections/connection_store.hpp"
#include "util/text.hpp"

namespace corvella::connections {
namespace {

// Folds a failed load and a missing active record into the same none. Callers that must tell the
// two apart call load_config themselves.
std::optional<ActiveConnection> read_active() {
  auto config = load_config();
  if (!config) return std::nullopt;
  return active_in(settings_of(*config));
}

// Tells "nothing chosen" (member absent or null) from "chosen but unreadable" after active_in has
// returned none. The member is looked up only once the settings are known to be an object
// containing it.
bool has_active_member(const Json& settings) {
  return settings.is_object() && settings.contains("active") && !settings["active"].is_null();
}

} // namespace

AppResult<std::optional<SidecarEnvInputs>> active_env_inputs(const PersonReader& person) {
  const Json settings = settings_of(TRY(load_config()));
  auto active = active_in(settings);
  if (!active) {
    // With "active": null the call succeeds without inputs; a non-null value that active_in cannot
    // turn into a record is an error.
    if (!has_active_member(settings)) return std::optional<SidecarEnvInputs>{};
    return fail(
        AppError::config("the active practice connection in the settings cannot be read; choose the connection again"));
  }
  const auto key = key_for(active->connection_id);
  if (!key) {
    return fail(
        AppError::config("the active practice connection has no valid connection id; choose the "
                         "connection again"));
  }
  // Two layers can fail: the outer result when the keychain read fails, the inner optional when
  // there is no stored password.
  auto password = get_credential(*key);
  if (!password) {
    spdlog::warn("[VIREON-CONNECTIONS] the active connection's password could not be read: {}",
                 password.error().message());
    return fail(
        AppError::config("the password of the active practice connection could not be read from the "
                         "keychain: " +
                         password.error().message()));
  }
  if (!password->has_value()) {
    return fail(
        AppError::config("the password of the active practice connection is not in the keychain; test "
                         "and activate the connection again"));
  }

  // A failed person lookup is only logged: email stays unset, so the Kürzel becomes the acting
  // identity and client_id is not set.
  std::optional<std::string> email;
  if (auto user = person(); !user) {
    spdlog::warn("[VIREON-CONNECTIONS] the signed-in person could not be read: {}", user.error().message());
  } else if (user->has_value()) {
    email = (*user)->email;
  }

  SidecarEnvInputs inputs;
  inputs.host = active->host;
  inputs.port = active->port;
  inputs.database = active->database;
  inputs.username = active->username;
  // Moves the password out of the local result, which must not be read for it afterwards.
  inputs.password = std::move(**password);
  inputs.ssl_mode = std::string(ssl_mode_text(active->ssl_mode));
  inputs.user_kuerzel = email && !trim_unicode(*email).empty() ? email : active->user_kuerzel;
  if (email) inputs.client_id = compose_client_id(program_version(), *email);
  // The active connection always takes the live road: an approved form import is sent through the practice
  // server, whatever write mode the saved connection holds (nothing in the window sets one).
  inputs.write_mode = std::string(kActiveWriteMode);
  return std::optional<SidecarEnvInputs>{std::move(inputs)};
}

std::string effective_settings_text(const SidecarEnvInputs& inputs) {
  // A write mode that is unset or only spaces reads as undeclared: "require" with "  " gives
  // "transport require, write mode undeclared".
  const std::string_view mode = inputs.write_mode ? trim_unicode(*inputs.write_mode) : std::string_view{};
  return "transport " + inputs.ssl_mode + ", write mode " + (mode.empty() ? "undeclared" : std::string(mode));
}

// Trimming serves only the blank test; the target carries the values as active_in returned them,
// unlike write_expectation, which returns trimmed ones.
std::optional<WriteTarget> active_target() {
  auto active = read_active();
  if (!active || trim_unicode(active->host).empty() || trim_unicode(active->kundennummer).empty()) {
    return std::nullopt;
  }
  return WriteTarget{active->host, active->port, active->database, active->username, active->kundennummer};
}

std::optional<WriteExpectation> write_expectation(const ActiveConnection& active) {
  WriteExpectation expectation{std::string(trim_unicode(active.kundennummer)), std::string(trim_unicode(active.host)),
                               std::string(trim_unicode(active.database))};
  if (expectation.kundennummer.empty() || expectation.host.empty() || expectation.database.empty()) {
    return std::nullopt;
  }
  return expectation;
}

// Loads the configuration directly instead of through read_active, so an unreadable file and a
// missing active practice get separate warnings.
std::optional<WriteExpectation> active_write_expectation() {
  auto config = load_config();
  if (!config) {
    spdlog::warn("[WRITE-TARGET] config unreadable, so an approved write cannot state its target: {}",
                 config.error().message());
    return std::nullopt;
  }
  auto active = active_in(settings_of(*config));
  if (!active) {
    spdlog::warn("[WRITE-TARGET] no active practice, so an approved write cannot state its target");
    return std::nullopt;
  }
  auto expectation = write_expectation(*active);
  if (!expectation) spdlog::warn("[WRITE-TARGET] the active practice has a blank host, database or Kundennummer");
  return expectation;
}

// True means only that a record was read; active_env_inputs can still fail on its id or password.
bool active_connection_exists() {
  return read_active().has_value();
}

} // namespace corvella::connections
