#pragma once

// A supervisor of the test's own over a settings file and keychain of the test's own, starting a copy of
// the fake connector (or the program VIREON_MCP_BIN is pointed at).

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "connections/connections_test_support.hpp"
#include "vireon/sidecar.hpp"
#include "vireon/sidecar_db_backend.hpp"

namespace corvella::vireon::test {

class SupervisorTest : public connections::test::ConnectionsTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A fresh supervisor (the old one stopped) with these limits.
  void use_limits(SidecarLimits limits);

  // The copy of the fake connector this test starts.
  const std::filesystem::path& fake_program() const { return fake_; }

  // The JSON the fake echoed for a successful call; null (and a test failure) otherwise.
  static Json echoed(const AppResult<engine::ToolResult>& result);
  // The fake's pid from a call through the backend; none when the call failed.
  std::optional<pid_t> fake_pid();
  // Points the supervisor at the real connector program and the settings at `database` on the throwaway
  // PostgreSQL (TLS, the read-write role and its password), with limits that leave room for a real start.
  void use_real_connector(const std::string& database);

  std::unique_ptr<VireonSidecar> sidecar_;
  std::unique_ptr<SidecarDbBackend> backend_;

 private:
  std::filesystem::path fake_;
};

// No one is signed in.
AppResult<std::optional<AuthUser>> nobody_signed_in();

// Whether `pid` names no process at all, not even one that ended and is waiting to be reaped.
bool process_is_gone(pid_t pid);
// Whether `pid` has ended, reaped or not (a zombie).
bool process_has_ended(pid_t pid);

} // namespace corvella::vireon::test
