#pragma once

// The command bodies of practice connections and the connector: testing a connection (typed, saved,
// active, the practice server, the running connector), saving, listing, updating, activating and
// forgetting connections, declaring a write mode, and switching, restarting and removing the connector.
//
// Testing, saving and activating meet in the parked tests (ParkedProbes): a successful test is parked
// under the "connection_id" it answers, and the saving and activation commands name it by that id. The
// bodies share the one instance the setup hands them. Activation and disconnection move the connector
// onto the connection then active before they answer; no other body restarts it.
//
// A fresh install has no Vireon tool set up yet: its list is empty and it has no active connection.
// Saving its first server sets the tool up with that server, through the tool's own settings (enabled,
// configured, the server's address, user and password), carries the server into the list as its first
// entry and starts the connector. Once set up, a tool the person disabled refuses every change.

#include <functional>
#include <memory>

#include "commands/command.hpp"
#include "connections/active_connection.hpp"
#include "connections/parked_probes.hpp"
#include "connections/probe.hpp"
#include "connections/server_status.hpp"
#include "engine/tool.hpp"
#include "vireon/sidecar.hpp"
#include "vireon/sidecar_start.hpp"
#include "vireon/vireon_tool.hpp"

namespace corvella::commands {

struct ConnectionCommandsSetup {
  std::shared_ptr<connections::ParkedProbes> parked = std::make_shared<connections::ParkedProbes>();
  // Must outlive the bodies (the program passes vireon::vireon_sidecar()).
  vireon::VireonSidecar* sidecar = nullptr;
  // Where the write access read off the running connector goes: the Vireon tool's flag.
  vireon::WriteAccessSetter set_write_access = [](bool) {};
  connections::PersonReader person = &get_auth_state;
  // The process-wide Vireon tool, whose health check tests the connector's database connection; an
  // empty source, or one that gives no tool, means the tool is not built yet.
  std::function<std::shared_ptr<const engine::Tool>()> vireon_tool;
  // The same tool, whose own settings the first saved practice server sets up (the program's
  // vireon::vireon_tool()); an empty source, or one that gives no tool, leaves an unset tool unset.
  std::function<std::shared_ptr<const vireon::VireonTool>()> vireon_settings_tool;
  connections::PracticeServerAccess practice_server = connections::PracticeServerAccess::program_default();
  connections::ProbeLimits probe_limits;
};

struct ConnectionCommands {
  // Saving and listing
  CommandBody vireon_save_connection;
  CommandBody vireon_save_connection_fields;
  CommandBody vireon_update_connection;
  CommandBody vireon_list_connections;
  // Activation and removal
  CommandBody vireon_activate_connection;
  CommandBody vireon_active_connection;
  CommandBody vireon_disconnect;
  CommandBody vireon_forget_connection;
  CommandBody vireon_forget_all_connections;
  CommandBody vireon_set_write_mode;
  CommandBody vireon_connection_target;
  // Tests
  CommandBody vireon_probe_connection;
  CommandBody vireon_probe_saved_connection;
  CommandBody vireon_probe_active;
  CommandBody vireon_probe_server;
  CommandBody test_vireon_connection;
  // The connector
  CommandBody list_connectors;
  CommandBody set_connector_enabled;
  CommandBody remove_connector;
  CommandBody list_vireon_tools;
  CommandBody vireon_sidecar_status;
  CommandBody vireon_sidecar_restart;
  CommandBody vireon_reconnect_active;
};

ConnectionCommands make_connection_commands(ConnectionCommandsSetup setup);

} // namespace corvella::commands
