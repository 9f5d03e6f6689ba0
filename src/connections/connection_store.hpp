#pragma once

// Where the saved connections and the active one live: the "connections" array and the "active" object
// of the Vireon tool's settings in config.json, each connection's password in the keychain under
// "vireon_connection:<id>".
//
// Every change goes through change_connections, which loads, changes and saves the settings file under
// its one lock, so two commands changing the list at once lose nothing. A connection that leaves the
// list (the 24-entry cap, forget, forget all, replacing the list) has its keychain password deleted
// once the file is saved.
//
//   TRY(store_connection(connection));                      // newest first, at most 24
//   auto list = list_in(settings_of(TRY(load_config())));   // unreadable entries skipped

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "connections/connection_records.hpp"
#include "connections/failure_code.hpp"

namespace corvella::connections {

inline constexpr std::size_t kMaxSavedConnections = 24;
inline constexpr std::string_view kConnectionAccountPrefix = "vireon_connection:";
inline constexpr std::string_view kWriteModeNotRecognised = "write_mode_not_recognised";

// A copy of the "vireon" entry's settings value (any JSON type); an empty object without an entry.
Json settings_of(const AppConfig& config);
// The readable entries of "connections", in stored order; empty when absent or not an array.
std::vector<SavedConnection> list_in(const Json& settings);
// The readable "active" object, or none.
std::optional<ActiveConnection> active_in(const Json& settings);

// The older single-connection settings (host, port, database, username) as a saved connection with
// `id`, while the list is empty and host and database are not blank. A port that is no integer reads
// as 5432; one above 65535 means there is no legacy entry.
std::optional<SavedConnection> legacy_entry(const Json& settings, std::string_view id);
std::string_view derived_legacy_id();

// "vireon_connection:<id>" for an id of the UUID shape (8-4-4-4-12 hexadecimal digits, either case).
std::optional<std::string> key_for(std::string_view id);
// Whether the keychain holds the connection's password ("vireon_password" for the id "legacy"); a
// read failure counts as no.
bool has_password_for(const SavedConnection& connection);

// The list with `connection` first, any entry of its id removed, at most 24 entries (oldest dropped).
std::vector<SavedConnection> upsert(std::vector<SavedConnection> list, const SavedConnection& connection);

// What a change may do: replace the list, and set or remove the active connection.
struct ConnectionsChange {
  std::vector<SavedConnection> list;          // the stored list as read; change it in place
  std::optional<ActiveConnection> set_active; // written under "active" when given
  bool clear_active = false;                  // "active" removed (a disconnect); set_active wins
};

// Loads the settings file, lets `change` edit the list under the file's lock, writes it and saves;
// then deletes the keychain passwords of connections that left the list. Fails with Config "the vireon
// connector is not configured" without a "vireon" entry; a settings value that is not an object is
// replaced by one. Answers the list as saved.
AppResult<std::vector<SavedConnection>> change_connections(
    const std::function<AppResult<void>(ConnectionsChange&)>& change);

// The list replaced as a whole.
AppResult<void> persist(const std::vector<SavedConnection>& list);
// The list and, when given, the active connection, in one save; without one "active" stays.
AppResult<void> persist_with_active(const std::vector<SavedConnection>& list,
                                    const std::optional<ActiveConnection>& active);
// One connection stored with upsert on the list as it is at the moment of saving.
AppResult<std::vector<SavedConnection>> store_connection(const SavedConnection& connection);

// Carries the legacy single connection over into the empty list under a fresh id, copying the
// "vireon_password" item to the new account (read back and compared). Answers the entry carried over,
// or none when there was nothing to carry over (or another change filled the list first).
AppResult<std::optional<SavedConnection>> persist_legacy_if_needed();

// None for no mode or a blank one; the trimmed "live" or "offline"; else write_mode_not_recognised.
Result<std::optional<std::string>, FailureCode> validate_write_mode(const std::optional<std::string>& mode);

} // namespace corvella::connections
