#pragma once

// VireonTool: the tool group "vireon" through which the chat model works with a practice's Vireon
// database. It holds the state its operations share: the practice-database settings, the database
// backend (DbBackend) that forwards operations to the connector, the write-access flag and the
// connection identity named in every definition. Copies of the tool share one state.
//
//   auto tool = vireon_tool();                                   // the process-wide instance
//   tool->set_config(config);                                    // settings and connection identity
//   tool->set_db_backend(std::make_shared<SidecarDbBackend>());
//   auto rows = TRY(tool->execute("query", Json{{"sql", "SELECT 1"}}));
//
// Twelve operations go to the connector under "vireon_" and the operation; the six that write are
// refused (an answer, not an error) while the connector does not offer its write tools. The two
// guidance lookups are answered from the built-in texts, the five discovery and pattern operations
// from the cloud. An approved repeat of a write goes through the backend's approved route with the
// practice the person approved; a repeat that the connector still only rehearsed is reported as not
// written.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tool.hpp"
#include "vireon/db_backend.hpp"

namespace corvella::vireon {

// The transport-security word of the tool's settings.
enum class SslMode { Disable, Prefer, Require };

// Lower-cased (Unicode, no trimming): "disable" and "require" name their modes, every other text
// (the empty one included) is Prefer, the connector's own default.
SslMode parse_ssl_mode(std::string_view text);

// The tool's own settings record (the connector has its own).
struct VireonConfig {
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  std::string username;
  std::string password; // may be empty
  SslMode ssl_mode = SslMode::Prefer;
  bool operator==(const VireonConfig&) const = default;
};

// The database the tool is configured for, as the model is told it.
struct ConnectionIdentity {
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  bool operator==(const ConnectionIdentity&) const = default;
};

// The form plans the application holds (the plan cache): the plan under an id, and the id of the plan
// the person approved. A missing function holds nothing.
struct FormPlans {
  std::function<std::optional<Json>(const std::string& plan_id)> get;
  std::function<std::optional<std::string>()> approved;
};

// One of the five discovery and pattern operations ("list_discoveries", "search_discoveries",
// "get_related", "record_discovery", "search_patterns") on the model's input.
using CloudOperation = std::function<AppResult<engine::ToolResult>(std::string_view operation, const Json& input)>;

struct VireonToolParts {
  FormPlans plans;
  CloudOperation cloud;
  // The bound on the health check's connection test, connector start included.
  std::chrono::milliseconds health_timeout = std::chrono::seconds(8);
};

inline constexpr std::string_view kVireonToolName = "vireon";
inline constexpr std::string_view kVireonToolDescription =
    "Vireon medical practice management database. Import Terminarten (appointment types), Ressourcen "
    "(resources), and ToDo Links.";

// The connector tools that write, compared whole.
bool is_writing_operation(std::string_view connector_tool);

// The note appended to every definition while an identity is known (begins with a blank).
std::string connection_note(const ConnectionIdentity& identity);

// The 19 definitions in their fixed order, or the 13 that stay without write access; each description
// followed by the connection note when an identity is given.
std::vector<ToolDefinition> vireon_definitions(bool write_access, const std::optional<ConnectionIdentity>& identity);

// The input of a form operation: the plan's members (when it is an object), the model's "answers"
// (when its input is an object that has them) and "plan_id". Nothing else of the model's input. Each
// checkbox chain is handed over as the connector's plain list of member indexes.
Json forms_call_input(const Json& plan, const Json& input, std::string_view plan_id);

class VireonTool : public engine::Tool {
 public:
  explicit VireonTool(VireonToolParts parts = {});

  std::string name() const override { return std::string(kVireonToolName); }
  std::string description() const override { return std::string(kVireonToolDescription); }
  std::vector<ToolDefinition> get_definitions() const override;
  AppResult<engine::ToolResult> execute(std::string_view operation, Json input) const override;
  // A writing operation goes to the backend's approved route with `approval`; any other runs as
  // `execute` does.
  AppResult<engine::ToolResult> execute_approved(std::string_view operation, Json input,
                                                 engine::WriteExpectation approval) const override;
  // Never fails: needs_configuration without settings, disconnected without a backend, after the
  // time-out or on a failed connection test, else connected.
  AppResult<engine::HealthStatus> health_check() const override;

  // The identity first, then the settings, never both locks at once.
  void set_config(VireonConfig config) const;
  std::optional<VireonConfig> config() const;
  std::optional<ConnectionIdentity> identity() const;
  void set_db_backend(std::shared_ptr<const DbBackend> backend) const;
  // Logs "[VIREON] write access ..." with the new value.
  void set_write_access(bool allowed) const;
  bool write_access() const;
  // The plan cache the form operations read plans from, installed by the program's start-up (the
  // cache lives in a higher layer); replaces the parts' plans.
  void set_form_plans(FormPlans plans) const;

 private:
  struct State {
    mutable std::shared_mutex settings_lock;
    std::optional<VireonConfig> settings;
    mutable std::shared_mutex backend_lock;
    std::shared_ptr<const DbBackend> backend;
    std::atomic<bool> write_access{false};
    mutable std::shared_mutex identity_lock;
    std::optional<ConnectionIdentity> identity;
    mutable std::shared_mutex plans_lock;
    FormPlans plans;
  };

  AppResult<engine::ToolResult> run(std::string_view operation, Json input,
                                    const std::optional<engine::WriteExpectation>& approval) const;
  AppResult<engine::ToolResult> run_connector(std::string_view operation, Json input,
                                              const std::optional<engine::WriteExpectation>& approval) const;

  std::shared_ptr<State> state_;
  VireonToolParts parts_;
};

// The process-wide instance, created on first use (empty slots, write access off) and kept until the
// process ends. Its cloud operations are the signed-in person's discoveries and the shared patterns.
std::shared_ptr<VireonTool> vireon_tool();

} // namespace corvella::vireon
