#pragma once

// VireonSidecar: the supervisor of the one connector child. It holds at most one running McpConnector,
// counts failed starts (after 3 in a row it refuses to start until a restart), notices a replaced
// executable or a dead child, restarts and stops the child, and hands calls to it.
//
// One first-come-first-served lock guards everything: a start holds it for its check and the whole
// spawn, a call for the whole call, a status for its check and a health check, a restart or stop for
// the stop of the child. Calls therefore reach the connector one at a time. Every wait under the lock
// has a limit (ConnectorLimits, the 5-second health check, the stop's grace), so a connector that never
// answers holds the others back for a bounded time only.
//
// A child that died, broke the protocol or let a call run out of time is noticed on the call path: it
// is stopped and reaped at once, its slot emptied, and the next start replaces it without counting a
// failed start.
//
// The program has one supervisor, vireon_sidecar(); tests make their own.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/tool.hpp"
#include "util/locks.hpp"
#include "util/record.hpp"
#include "vireon/mcp_connector.hpp"

namespace corvella::vireon {

// One tool of the running connector; its description carries the connection note.
struct ToolInfo {
  std::string name;
  std::string description;

  // {"name", "description"}.
  static constexpr auto json_fields() {
    using R = ToolInfo;
    return record::describe<R>("ToolInfo", Wording::Named, record::required("name", &R::name),
                               record::required("description", &R::description));
  }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const ToolInfo&) const = default;
};

// The connector's state as the front end sees it, tagged by "state".
struct SidecarStatus {
  struct NotConfigured {
    bool operator==(const NotConfigured&) const = default;
  };
  struct Up {
    std::size_t tools = 0;
    bool operator==(const Up&) const = default;
  };
  struct Down {
    std::string reason;
    bool operator==(const Down&) const = default;
  };
  struct Unhealthy {
    std::string reason;
    std::uint32_t failed_attempts = 0;
    bool operator==(const Unhealthy&) const = default;
  };
  std::variant<NotConfigured, Up, Down, Unhealthy> state;

  // {"state": "not_configured" | "up" | "down" | "unhealthy", then the state's own keys in order:
  // "tools"; "reason"; "reason", "failed_attempts"}.
  OrderedJson to_json() const;
  bool operator==(const SidecarStatus&) const = default;
};

struct SidecarLimits {
  ConnectorLimits connector;
  // How long a stopped child may take to end after its input closed before it is killed.
  std::chrono::milliseconds stop_grace = std::chrono::seconds(2);
};

// Starts a connector: resolves the executable, builds the environment, connects.
using SpawnStep = std::function<AppResult<std::unique_ptr<McpConnector>>()>;

class VireonSidecar {
 public:
  static constexpr std::uint32_t kMaxAttempts = 3;

  explicit VireonSidecar(SidecarLimits limits = {});
  // Stops a child still running.
  ~VireonSidecar();
  VireonSidecar(const VireonSidecar&) = delete;
  VireonSidecar& operator=(const VireonSidecar&) = delete;

  const SidecarLimits& limits() const { return limits_; }

  // Succeeds at once while a live connector runs. Otherwise runs `spawn` under the lock, unless 3
  // starts in a row have failed: Config "vireon sidecar disabled after {} failed start attempt(s);
  // call restart to retry", without a spawn.
  AppResult<void> ensure_connected(const SpawnStep& spawn);

  // The connector's `execute`: commit and expect removed. Config "vireon sidecar is not connected;
  // cannot execute a database operation" without a connector; nothing is started.
  AppResult<engine::ToolResult> call(std::string_view operation, Json params);
  // The approved repeat: commit and the approved practice added after the removal.
  AppResult<engine::ToolResult> call_approved(std::string_view operation, Json params,
                                              const engine::WriteExpectation& approval);

  // The running connector's tools, in its order; empty without one.
  std::vector<ToolInfo> list_tools();

  // `configured` is vireon_is_configured(). Never starts a connector and never changes the count; it
  // stops a connector whose executable was replaced by a later build or whose health check fails.
  SidecarStatus status(bool configured);

  // Stops the child and forgets the failed starts; the next start spawns.
  void restart();
  // Stops the child; the count stays.
  void shutdown();

 private:
  struct Inner {
    std::unique_ptr<McpConnector> connector;
    std::optional<std::filesystem::file_time_type> binary_mtime;
    std::uint32_t failed_attempts = 0;
  };

  // Takes the connector out of its slot and stops it. The caller holds the lock.
  void take_and_shutdown(std::chrono::milliseconds grace);
  AppResult<engine::ToolResult> run_call(std::string_view operation,
                                         const std::function<AppResult<engine::ToolResult>(const McpConnector&)>& send);

  const SidecarLimits limits_;
  FifoMutex mutex_;
  Inner inner_;
};

// The program's one supervisor, made on first use and kept until the process ends.
VireonSidecar& vireon_sidecar();

} // namespace corvella::vireon
