/*
 * Keeps at most one child connector behind a lock and decides when it is started, used, replaced
 * or stopped. ensure_connected fills the slot, run_call carries both kinds of call through it, and
 * status probes it. Where one of these finds the child unusable, it empties the slot through
 * take_and_shutdown, so the next ensure_connected has to spawn. The count of failed starts sits
 * under the same lock, and a good start or a restart sets it back to zero. A call does not spawn,
 * so ensure_connected must come first.
 */
#include "vireon/sidecar.hpp"

#include <limits>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "connections/launch_settings.hpp"
#include "util/overloaded.hpp"

namespace corvella::vireon {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kNotConnected = "vireon sidecar is not connected; cannot execute a database operation";

} // namespace

OrderedJson SidecarStatus::to_json() const {
  OrderedJson out = OrderedJson::object();
  // There is no catch-all handler, so a state added to the variant does not compile until it gets
  // its own lambda here.
  std::visit(Overloaded{
                 [&](const NotConfigured&) { out["state"] = "not_configured"; },
                 [&](const Up& up) {
                   out["state"] = "up";
                   out["tools"] = up.tools;
                 },
                 [&](const Down& down) {
                   out["state"] = "down";
                   out["reason"] = down.reason;
                 },
                 [&](const Unhealthy& unhealthy) {
                   out["state"] = "unhealthy";
                   out["reason"] = unhealthy.reason;
                   out["failed_attempts"] = unhealthy.failed_attempts;
                 },
             },
             state);
  return out;
}

VireonSidecar::VireonSidecar(SidecarLimits limits) : limits_(limits) {}

VireonSidecar::~VireonSidecar() {
  std::lock_guard lock(mutex_);
  take_and_shutdown(limits_.stop_grace);
}

void VireonSidecar::take_and_shutdown(std::chrono::milliseconds grace) {
  // The slot is emptied before the child is stopped, so no later caller can find a connector that
  // is already shutting down. With an empty slot this does nothing; the failed count and the
  // recorded file time stay as they are.
  auto connector = std::move(inner_.connector);
  if (connector) connector->shutdown(grace);
}

AppResult<void> VireonSidecar::ensure_connected(const SpawnStep& spawn) {
  std::lock_guard lock(mutex_);
  if (inner_.connector) {
    if (!inner_.connector->needs_replacing()) return {};
    // It ended by itself or stopped answering; that is no failed start, so it is replaced as if stopped.
    spdlog::info("[SIDECAR] the vireon sidecar has ended; starting a new one");
    take_and_shutdown(0ms);
  }
  // The third failure in a row brings the count to 3, so the fourth request is refused here
  // without running spawn. A connector replaced just above does not run into this, because its own
  // good start had set the count to zero.
  if (inner_.failed_attempts >= kMaxAttempts) {
    return fail(AppError::config(fmt::format(
        "vireon sidecar disabled after {} failed start attempt(s); call restart to retry", inner_.failed_attempts)));
  }
  auto spawned = spawn();
  if (!spawned) {
    if (inner_.failed_attempts < std::numeric_limits<std::uint32_t>::max()) ++inner_.failed_attempts;
    spdlog::warn("[SIDECAR] spawn failed ({}/{}): {}", inner_.failed_attempts, kMaxAttempts, spawned.error().message());
    return fail(std::move(spawned).error());
  }
  inner_.failed_attempts = 0;
  inner_.connector = std::move(*spawned);
  // This is the baseline that status compares with the file on disk to notice a newer executable.
  inner_.binary_mtime = connections::current_binary_mtime();
  spdlog::info("[SIDECAR] vireon sidecar connected");
  return {};
}

AppResult<engine::ToolResult> VireonSidecar::run_call(
    std::string_view operation, const std::function<AppResult<engine::ToolResult>(const McpConnector&)>& send) {
  std::lock_guard lock(mutex_);
  if (!inner_.connector) return fail(AppError::config(std::string(kNotConnected)));
  auto result = send(*inner_.connector);
  // Checked after a successful call too: the child is then stopped, but its result is still
  // returned. Only a failed result is rewritten, as an internal error that keeps the original text
  // and adds that the sidecar was stopped.
  if (inner_.connector->needs_replacing()) {
    // A dead or hung child answers nothing more: reap it now rather than leave every later call to
    // fail on it, and let the next use start a fresh one.
    spdlog::warn("[SIDECAR] the vireon sidecar stopped answering during '{}'; stopped, a new one starts on next use",
                 operation);
    take_and_shutdown(0ms);
    if (!result) {
      return fail(AppError::internal(result.error().text() +
                                     "; the vireon sidecar was stopped and starts afresh on the next use"));
    }
  }
  return result;
}

AppResult<engine::ToolResult> VireonSidecar::call(std::string_view operation, Json params) {
  // Moving params out inside the lambda is sound because run_call invokes send at most once, and
  // not at all without a connector.
  return run_call(operation,
                  [&](const McpConnector& connector) { return connector.execute(operation, std::move(params)); });
}

AppResult<engine::ToolResult> VireonSidecar::call_approved(std::string_view operation, Json params,
                                                           const engine::WriteExpectation& approval) {
  return run_call(operation, [&](const McpConnector& connector) {
    return connector.execute_approved(operation, std::move(params), approval);
  });
}

std::vector<ToolInfo> VireonSidecar::list_tools() {
  std::lock_guard lock(mutex_);
  std::vector<ToolInfo> out;
  if (!inner_.connector) return out;
  for (const auto& definition : inner_.connector->definitions()) {
    out.push_back(ToolInfo{definition.name, definition.description});
  }
  return out;
}

SidecarStatus VireonSidecar::status(bool configured) {
  std::lock_guard lock(mutex_);
  if (!configured) return {SidecarStatus::NotConfigured{}};
  if (inner_.connector) {
    const auto current = connections::current_binary_mtime();
    // Both times must be known and the file strictly newer; if either is missing, the check is
    // skipped and the health check decides.
    if (current && inner_.binary_mtime && *current > *inner_.binary_mtime) {
      spdlog::info("[SIDECAR] sidecar binary changed on disk; reaping to respawn from the new build");
      take_and_shutdown(limits_.stop_grace);
      return {SidecarStatus::Down{"sidecar binary updated; will respawn on next use"}};
    }
    auto health = inner_.connector->health_check();
    if (health && std::holds_alternative<engine::HealthStatus::Connected>(health->state)) {
      return {SidecarStatus::Up{inner_.connector->definitions().size()}};
    }
    // This wording stays when the health check itself returns an error; a Disconnected answer
    // replaces it with its own reason.
    std::string reason = "health check failed";
    if (health) {
      if (const auto* down = std::get_if<engine::HealthStatus::Disconnected>(&health->state)) reason = down->reason;
    }
    take_and_shutdown(0ms);
    return {SidecarStatus::Down{std::move(reason)}};
  }
  // Reached only with an empty slot, so a running connector is not reported as Unhealthy.
  if (inner_.failed_attempts >= kMaxAttempts) {
    return {SidecarStatus::Unhealthy{"sidecar failed to start repeatedly", inner_.failed_attempts}};
  }
  return {SidecarStatus::Down{"not started"}};
}

void VireonSidecar::restart() {
  std::lock_guard lock(mutex_);
  take_and_shutdown(limits_.stop_grace);
  inner_.failed_attempts = 0;
  spdlog::info("[SIDECAR] vireon sidecar reset; will respawn on next use");
}

void VireonSidecar::shutdown() {
  std::lock_guard lock(mutex_);
  take_and_shutdown(limits_.stop_grace);
  spdlog::info("[SIDECAR] vireon sidecar shut down");
}

VireonSidecar& vireon_sidecar() {
  // Never destroyed: the exit handler stops the child within its own bound, and a destructor running
  // after the logger is gone must not wait on a child.
  static VireonSidecar* const instance = new VireonSidecar();
  return *instance;
}

} // namespace corvella::vireon
