/*
 * Turns the saved configuration into a running connector and derives write access from what that
 * connector lists. start_vireon_sidecar settles the connection inputs first and hands the
 * supervisor a spawn step, which runs only if a new child is needed. reconnect_sidecar_to_active
 * chains restart, start and sync, in that order.
 */
#include "vireon/sidecar_start.hpp"

#include <spdlog/spdlog.h>

#include "config/app_config.hpp"
#include "config/credentials.hpp"
#include "connections/launch_settings.hpp"

namespace corvella::vireon {

AppResult<void> start_vireon_sidecar(VireonSidecar& sidecar, const connections::PersonReader& person) {
  const AppConfig config = TRY(load_config());
  auto entry = config.tools.find(std::string(connections::kVireonToolKey));
  if (entry == config.tools.end() || !entry->second.configured || !entry->second.enabled) {
    return fail(AppError::config("vireon is not configured or is disabled"));
  }
  // Read even when a connection is active: broken tool settings stop every start.
  auto settings = read_vireon_settings(entry->second.settings);
  if (!settings) return fail(AppError::config("invalid vireon settings: " + settings.error().to_string()));

  // Two layers: an error ends the start here instead of falling back to the tool's own settings,
  // while an empty value means no connection is active.
  auto inputs = TRY(connections::active_env_inputs(person));
  if (inputs) {
    spdlog::info("[VIREON] connecting through the ACTIVE connection: {}@{}:{}/{}", inputs->username, inputs->host,
                 inputs->port, inputs->database);
  } else {
    connections::SidecarEnvInputs own;
    own.host = settings->host;
    own.port = settings->port;
    own.database = settings->database;
    own.username = settings->username;
    own.ssl_mode = settings->ssl_mode;
    // An unreadable keychain starts the connector without a password; its connect then says why.
    if (auto password = get_credential(kVireonPasswordAccount); password && password->has_value()) {
      own.password = std::move(**password);
    }
    inputs = std::move(own);
  }

  const ConnectorLimits limits = sidecar.limits().connector;
  // The step runs inside ensure_connected, so the references it captures are still alive.
  // Resolving the executable here means a live connector does not need it, and a failure to find
  // it counts as a failed start.
  return sidecar.ensure_connected([&]() -> AppResult<std::unique_ptr<McpConnector>> {
    const auto program = TRY(connections::resolve_sidecar_binary());
    return McpConnector::connect(std::string(kSidecarName), std::string(kSidecarDescription), program,
                                 connections::build_env(*inputs), limits);
  });
}

bool grants_write_access(const std::vector<ToolInfo>& tools) {
  for (const auto& tool : tools) {
    // "vireon_import_terminarten" grants access; "vireon_forms_import" does not, as the prefix
    // must stand at the start.
    if (tool.name.starts_with(kWriteToolPrefix)) return true;
  }
  return false;
}

bool sync_write_access_from_sidecar(VireonSidecar& sidecar, const WriteAccessSetter& set_write_access) {
  const bool allowed = grants_write_access(sidecar.list_tools());
  set_write_access(allowed);
  spdlog::info("[VIREON] app-side write access synced from sidecar: {}",
               allowed ? "read+write (role can write)" : "read-only");
  return allowed;
}

void reconnect_sidecar_to_active(VireonSidecar& sidecar, const WriteAccessSetter& set_write_access,
                                 const connections::PersonReader& person) {
  // Without the restart, ensure_connected would keep a live child on the old connection; it also
  // clears failed starts that could block the new one.
  sidecar.restart();
  if (auto started = start_vireon_sidecar(sidecar, person); !started) {
    spdlog::warn("[VIREON] could not reconnect after activation: {}", started.error().message());
  }
  // Runs after a failed start as well: with no connector the tool list is empty, so earlier write
  // access is withdrawn.
  sync_write_access_from_sidecar(sidecar, set_write_access);
}

} // namespace corvella::vireon
