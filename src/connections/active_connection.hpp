#pragma once

// What the rest of the program derives from the active practice connection, read afresh from the
// settings file and the keychain at every call (nothing cached, nothing locked):
//   - the inputs of the connector's environment (active_env_inputs),
//   - the database a live form write names (active_target),
//   - the write expectation an approved write carries, so the connector commits only into the
//     practice the person approved (active_write_expectation),
//   - whether a connection is active at all.
//
// The connector is started with the transport mode the connection was tested with and always declares
// the write mode "live": an approved form import goes through the practice server, whatever write mode
// a saved connection still holds. When a connection is active but its
// inputs cannot be built (password gone, keychain unreadable, record unreadable), active_env_inputs
// fails with a Config error naming the reason: the connector must not start for another database.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "auth/auth_user.hpp"
#include "connections/connection_records.hpp"
#include "connections/launch_settings.hpp"
#include "connections/probe_records.hpp"
#include "engine/tool.hpp"

namespace corvella::connections {

// The write mode every set of inputs of the active connection declares.
inline constexpr std::string_view kActiveWriteMode = "live";

// Who is signed in (get_auth_state); tests give a reader of their own.
using PersonReader = std::function<AppResult<std::optional<AuthUser>>()>;

// The connector's inputs for the active connection: none when no connection is active. The signed-in
// person's e-mail address (when not blank) is the acting identity, else the connection's Kürzel; the
// client id is "corvella/<version>/<e-mail>" when someone is signed in.
AppResult<std::optional<SidecarEnvInputs>> active_env_inputs(const PersonReader& person = &get_auth_state);

// "transport require, write mode offline": what a start with these inputs puts into effect, for the
// line that announces it (never the password).
std::string effective_settings_text(const SidecarEnvInputs& inputs);

// The active connection as a write names it; none without one or with a blank host or Kundennummer.
std::optional<WriteTarget> active_target();

// The practice an approved write must reach (customer number, host and database): the engine's record.
using WriteExpectation = engine::WriteExpectation;

// None when any of the three is blank after trimming.
std::optional<WriteExpectation> write_expectation(const ActiveConnection& active);
// The same for the active connection; each none is logged as a "[WRITE-TARGET]" warning.
std::optional<WriteExpectation> active_write_expectation();

bool active_connection_exists();

} // namespace corvella::connections
