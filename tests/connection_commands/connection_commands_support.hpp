#pragma once

// The connection commands over a settings file, a keychain and a connector supervisor of the test's own
// (the fake connector), with the practice server's address pointed at a fake server. Commands run
// through the dispatcher's own runner with JSON arguments, as the front end calls them.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "commands/command_table.hpp"
#include "commands/connection_commands.hpp"
#include "supervisor/supervisor_test_support.hpp"
#include "vireon/vireon_tool.hpp"

namespace corvella::commands::test {

// What a command answered: the value, or the failure's value (an error body, or the bridge's text).
struct Answer {
  bool ok = false;
  Json value;

  // The error body of a failed AppError answer ({"code", "message", "details"}).
  Json error_body() const;
  std::string error_message() const { return error_body().value("message", std::string()); }
};

// A Vireon tool whose only working operation is the health check, done as the practice tool does it:
// the connector's "vireon_test_connection" through the database backend.
class HealthOnlyTool final : public engine::Tool {
 public:
  explicit HealthOnlyTool(const vireon::DbBackend& backend, bool configured = true)
      : backend_(backend), configured_(configured) {}
  std::string name() const override { return "vireon"; }
  std::string description() const override { return "test double"; }
  std::vector<ToolDefinition> get_definitions() const override { return {}; }
  AppResult<engine::ToolResult> execute(std::string_view, Json) const override;
  AppResult<engine::HealthStatus> health_check() const override;

 private:
  const vireon::DbBackend& backend_;
  bool configured_;
};

class ConnectionCommandsTest : public vireon::test::SupervisorTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the named command with `args` (the table of this test's own bodies).
  Answer run(std::string_view name, const Json& args = Json::object());

  // A practice connection on the throwaway PostgreSQL's plain server, as typed.
  static Json plain_params(const std::string& password = {});
  // Probes `params` and answers the parked test's id.
  std::string probe_ok(const Json& params);

  // Writes the "vireon" entry with these flags and settings.
  void write_entry(bool enabled, bool configured, const Json& settings) const;
  std::vector<connections::SavedConnection> stored_list() const;
  std::optional<std::string> password_of(const std::string& id) const;

  ConnectionCommandsSetup setup_;
  std::shared_ptr<connections::ParkedProbes> parked_;
  std::shared_ptr<std::atomic<int>> write_access_ = std::make_shared<std::atomic<int>>(-1);
  std::unique_ptr<HealthOnlyTool> tool_;
  // The tool whose own settings the first saved server sets up.
  std::shared_ptr<vireon::VireonTool> settings_tool_ = std::make_shared<vireon::VireonTool>();
  bool tool_configured_ = true;
  std::optional<CommandTable> table_;
};

} // namespace corvella::commands::test
