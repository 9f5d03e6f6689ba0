#pragma once

// The DbBackend of the program: every operation makes sure the connector runs (start_vireon_sidecar,
// which reads the settings and the keychain afresh) and hands the operation to it through the
// supervisor. It keeps no state; nothing is retried or cached.

#include "connections/active_connection.hpp"
#include "vireon/db_backend.hpp"
#include "vireon/sidecar.hpp"

namespace corvella::vireon {

class SidecarDbBackend final : public DbBackend {
 public:
  explicit SidecarDbBackend(VireonSidecar& sidecar = vireon_sidecar(),
                            connections::PersonReader person = &get_auth_state)
      : sidecar_(sidecar), person_(std::move(person)) {}

  AppResult<engine::ToolResult> execute(std::string_view operation, Json params) const override;
  // Config "an approved write must name the practice it was approved for; nothing was sent to the
  // connector" when the expectation is absent or has a blank part.
  AppResult<engine::ToolResult> execute_approved(std::string_view operation, Json params,
                                                 std::optional<engine::WriteExpectation> expectation) const override;

 private:
  VireonSidecar& sidecar_;
  connections::PersonReader person_;
};

} // namespace corvella::vireon
