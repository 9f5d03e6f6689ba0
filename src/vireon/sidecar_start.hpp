#pragma once

// Starting the connector for the practice in use, and what the program derives from the running one.
//
// start_vireon_sidecar reads the settings file and the keychain afresh on every call, checks that the
// Vireon tool entry is configured and enabled, takes the active connection's inputs (or, with none
// active, the tool's own settings and the "vireon_password" item) and makes sure a connector runs. A
// running connector stays in use unchanged; moving it onto a newly active connection is
// reconnect_sidecar_to_active's job.
//
// Write access is read off the running connector's tool list: the connector lists its import tools only
// when its database role can write.

#include <functional>
#include <string_view>
#include <vector>

#include "connections/active_connection.hpp"
#include "vireon/sidecar.hpp"

namespace corvella::vireon {

inline constexpr std::string_view kSidecarName = "vireon";
inline constexpr std::string_view kSidecarDescription = "vireon database connector (sidecar)";
inline constexpr std::string_view kWriteToolPrefix = "vireon_import_";

// Errors: load_config's; Config "vireon is not configured or is disabled"; Config "invalid vireon
// settings: {}"; the active connection's inputs when it is active but unreadable; the supervisor's
// (failure limit, executable not found, spawn, handshake, tool listing).
AppResult<void> start_vireon_sidecar(VireonSidecar& sidecar = vireon_sidecar(),
                                     const connections::PersonReader& person = &get_auth_state);

// True when a tool's name begins with "vireon_import_" (byte for byte).
bool grants_write_access(const std::vector<ToolInfo>& tools);

// Where the derived write access goes: the Vireon tool's flag.
using WriteAccessSetter = std::function<void(bool allowed)>;

// Derives write access from the running connector's tools (none running: false), hands it to
// `set_write_access` and logs it; answers it.
bool sync_write_access_from_sidecar(VireonSidecar& sidecar, const WriteAccessSetter& set_write_access);

// Moves the connector onto the connection now active: restart, start (a failure is logged and
// dropped), sync the write access. Always completes.
void reconnect_sidecar_to_active(VireonSidecar& sidecar, const WriteAccessSetter& set_write_access,
                                 const connections::PersonReader& person = &get_auth_state);

} // namespace corvella::vireon
