#pragma once

// How the connector `corvella-vireon-mcp` is launched: the inputs of its environment and the list of
// variables made from them, the client id it writes as the acting installation, where its executable
// is, and the two flags of the Vireon tool entry that say whether it may be launched at all.
//
// The connector takes no arguments; it reads everything from VIREON_* variables. The variables this
// program does not give (Kürzel, client id, write mode) are removed from the child's environment, so
// a value left in the desktop program's own environment never reaches the connector.
//
//   LaunchEnvironment env = build_env(inputs);
//   auto child_vars = env.applied_to(current_environment());   // the child's whole environment

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/app_error.hpp"

namespace corvella::connections {

inline constexpr std::string_view kVireonToolKey = "vireon";
inline constexpr std::string_view kConnectorFileName = "corvella-vireon-mcp";
inline constexpr std::string_view kConnectorOverrideVariable = "VIREON_MCP_BIN";
inline constexpr std::string_view kClientIdPrefix = "corvella/";

// The inputs of one connector start. `ssl_mode` and `write_mode` are passed on as given ("disable",
// "prefer", "require"; "live", "offline").
struct SidecarEnvInputs {
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  std::string username;
  std::string password; // never logged
  std::string ssl_mode;
  std::optional<std::string> user_kuerzel;
  std::optional<std::string> client_id;
  std::optional<std::string> write_mode;

  bool operator==(const SidecarEnvInputs&) const = default;
};

struct EnvVariable {
  std::string name;
  std::string value;

  bool operator==(const EnvVariable&) const = default;
};

// The connector's environment: the variables set, in order, and those removed from what it inherits.
// Its values hold the password: it is never logged.
struct LaunchEnvironment {
  std::vector<EnvVariable> set;
  std::vector<std::string> removed;

  // The child's whole environment: `parent` without the removed variables, with the set ones added or
  // replaced (the parent's order kept, new ones appended in list order).
  std::vector<EnvVariable> applied_to(const std::vector<EnvVariable>& parent) const;
};

LaunchEnvironment build_env(const SidecarEnvInputs& inputs);

// This process's environment, in the order the system keeps it.
std::vector<EnvVariable> current_environment();

// "corvella/<first>/<second>" of the trimmed parts; none when a part is blank or the text would end
// in "]" and hold " - [" (the form an unfilled template takes).
std::optional<std::string> compose_client_id(std::string_view first, std::string_view second);

// The program version callers pass as the client id's first part.
std::string_view program_version();

// Where the connector's executable is: VIREON_MCP_BIN when set (development builds only; a release
// build starts the connector that ships beside it), otherwise "corvella-vireon-mcp" beside this
// program. Config errors name what was looked for.
AppResult<std::filesystem::path> resolve_sidecar_binary();

// The same decision on given inputs.
struct BinaryLookup {
  std::optional<std::string> override_path; // VIREON_MCP_BIN, when set and honoured
  std::optional<std::filesystem::path> own_executable;
  std::string own_executable_error; // why own_executable is absent
};
AppResult<std::filesystem::path> resolve_sidecar_binary(const BinaryLookup& lookup);

// The executable's modification time; none when it cannot be found or read. A later modification
// compares greater.
std::optional<std::filesystem::file_time_type> current_binary_mtime();

// The flags of the settings file's "vireon" tool entry; false when the file cannot be read or has no
// entry.
bool vireon_is_configured();
bool vireon_is_enabled_and_configured();

// A change to the entry's flags; an absent member stays as it is.
struct ToolFlagsChange {
  std::optional<bool> enabled;
  std::optional<bool> configured;
};
// Applies the change under the settings file's lock, creating the entry (both flags false, settings
// an empty object) when missing. "settings" of an existing entry is never touched.
AppResult<void> set_vireon_tool_flags(const ToolFlagsChange& change);

} // namespace corvella::connections
