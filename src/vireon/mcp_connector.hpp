#pragma once

// McpConnector: the tool group whose operations the connector child `corvella-vireon-mcp` serves over
// MCP on its standard input and output. It is owned by the supervisor (sidecar.hpp) and never put into
// the tool registry: the model reaches the connector only through the Vireon tool.
//
//   auto connector = TRY(McpConnector::connect("vireon", "vireon database connector (sidecar)", program,
//                                              build_env(inputs), ConnectorLimits{}));
//   auto answer = connector->execute("vireon_query", Json{{"sql", "SELECT 1"}});
//   connector->shutdown(grace);
//
// The model never approves its own write: every call has the top-level "commit" and "expect" removed
// before it is sent, so the connector only rehearses a write. The one route that adds them back is
// execute_approved, which the orchestrator's approved repeat reaches with the practice the person
// approved.
//
// Every wait has a limit: the handshake and the tool listing (ConnectorLimits::handshake each), a call
// (ConnectorLimits::call), the health check (5 seconds). A call that runs out of time, and every call
// after the child's output ended or broke the protocol, marks the connector as needing replacement.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connections/launch_settings.hpp"
#include "engine/tool.hpp"
#include "mcp/client.hpp"

namespace corvella::vireon {

struct ConnectorLimits {
  // The initialize request, and the tools/list of the start, each.
  std::chrono::milliseconds handshake = std::chrono::seconds(30);
  // One tools/call.
  std::chrono::milliseconds call = std::chrono::seconds(120);
};

inline constexpr std::chrono::seconds kHealthCheckLimit{5};

// The keys a call may carry only when a person approved it.
inline constexpr std::string_view kCommitKey = "commit";
inline constexpr std::string_view kExpectKey = "expect";

class McpConnector final : public engine::Tool {
 public:
  // Starts `program` without arguments, its environment this process's with `environment` applied,
  // does the MCP handshake and lists the tools once. Internal errors "failed to spawn MCP sidecar: {}",
  // "MCP handshake failed: {}", "MCP tools/list failed: {}"; no child is left running after an error.
  static AppResult<std::unique_ptr<McpConnector>> connect(std::string name, std::string description,
                                                          const std::filesystem::path& program,
                                                          const connections::LaunchEnvironment& environment,
                                                          ConnectorLimits limits);

  McpConnector(const McpConnector&) = delete;
  McpConnector& operator=(const McpConnector&) = delete;

  std::string name() const override { return name_; }
  std::string description() const override { return description_; }
  // As the connector listed them at the start, each description followed by the connection note.
  std::vector<ToolDefinition> get_definitions() const override { return definitions_; }
  const std::vector<ToolDefinition>& definitions() const { return definitions_; }

  // Runs the connector tool `operation` with `input` (an empty object when `input` is not one), less
  // any "commit" and "expect", each removal logged as a warning.
  AppResult<engine::ToolResult> execute(std::string_view operation, Json input) const override;
  // The approved repeat: removes what the model supplied as execute does, then adds "commit": true and
  // the approved practice as "expect", so the connector commits only into that practice.
  AppResult<engine::ToolResult> execute_approved(std::string_view operation, Json input,
                                                 engine::WriteExpectation approval) const override;
  // One tools/call with the arguments as given. Internal "MCP tools/call '{}' failed: {}" when the call
  // cannot be completed.
  AppResult<engine::ToolResult> call(std::string_view tool, Json arguments) const;
  // A tools/list within 5 seconds: connected, or disconnected with the reason. Never fails.
  AppResult<engine::HealthStatus> health_check() const override;

  // True once the child's output ended, the child broke the protocol, or a call ran out of time: the
  // connector answers nothing more and the owner replaces it.
  bool needs_replacing() const;
  // Ends the session: closes the child's input, gives it `grace` to end, then kills it; the child is
  // reaped before this returns.
  void shutdown(std::chrono::milliseconds grace);

 private:
  McpConnector(std::string name, std::string description, std::vector<ToolDefinition> definitions,
               std::unique_ptr<mcp::Client> client, ConnectorLimits limits);

  std::string name_;
  std::string description_;
  std::vector<ToolDefinition> definitions_;
  std::unique_ptr<mcp::Client> client_;
  ConnectorLimits limits_;
  mutable std::atomic<bool> timed_out_{false};
};

// Removes the top-level "commit" and "expect" (in that order) from `arguments` and answers the names it
// removed.
std::vector<std::string> strip_app_injected(Json& arguments);

// The result of a call's text: a failure when the error flag is set or the text is a JSON object whose
// "ok" is false (its content then the "error" text); a success with the whole text otherwise.
engine::ToolResult write_outcome(const std::string& text, bool is_error);

// The note each tool's description carries about the connection in use: none without VIREON_HOST.
std::optional<std::string> connection_note(const std::vector<connections::EnvVariable>& environment);

} // namespace corvella::vireon
