#pragma once

// The Vireon tool's own settings as the front end reads and changes them: the tool's entry in
// config.json (tools."vireon") and the password under the keychain account "vireon_password".
//
//   auto shown = TRY(read_vireon_tool_settings());          // the entry's settings and "has_password"
//   TRY(configure_vireon_tool(*vireon_tool(), request));     // keychain, file, then the tool
//
// The entry's other members (the saved connections, the active one) are never removed.

#include <cstdint>
#include <string>

#include "errors/app_error.hpp"
#include "util/json.hpp"
#include "vireon/vireon_tool.hpp"

namespace corvella::vireon {

struct VireonSettingsRequest {
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  std::string username;
  std::string password; // empty: keep the stored one
  std::string ssl_mode; // as the person typed it
};

// A configured entry: its settings value and "has_password" (false also when the keychain cannot be
// read). Otherwise the defaults: localhost, 5432, vireon, postgres, "prefer", no password.
AppResult<Json> read_vireon_tool_settings();

// Validation "Passwort ist erforderlich" for an empty password with none stored (or an unreadable
// keychain). The new password is stored first; when the settings file then cannot be read or saved,
// the keychain is put back as it was, so the keychain, the file and the tool never disagree. The tool
// takes the settings only once both are written.
AppResult<void> configure_vireon_tool(const VireonTool& tool, const VireonSettingsRequest& request);

// The first practice server saved while the tool is not set up yet: configured as configure_vireon_tool
// does, except that an empty password with none stored sets the tool up without one (a server may
// take none; the person can type it later) instead of refusing.
AppResult<void> adopt_first_practice_server(const VireonTool& tool, const VireonSettingsRequest& request);

// The tool's settings as config.json and the keychain hold them; none when the entry is missing or not
// configured.
AppResult<std::optional<VireonConfig>> stored_vireon_config();

} // namespace corvella::vireon
