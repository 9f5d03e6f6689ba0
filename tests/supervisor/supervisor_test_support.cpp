/*
 * Gives each test its own connector program, settings and sidecar. SetUp copies the fake connector
 * into the test's data directory, points VIREON_MCP_BIN at the copy, writes the settings and
 * builds the sidecar with the backend on top of it. A test can then rebuild that pair with other
 * limits, or move to the real connector and database. Because the backend is built over the
 * sidecar, it is dropped first wherever the two are replaced or torn down.
 */
#include "supervisor_test_support.hpp"

#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "config/credentials.hpp"
#include "support/postgres.hpp"

namespace corvella::vireon::test {

using namespace std::chrono_literals;

AppResult<std::optional<AuthUser>> nobody_signed_in() {
  return std::optional<AuthUser>{};
}

bool process_is_gone(pid_t pid) {
  // Signal 0 delivers nothing and only checks the pid. EPERM would mean the process exists, so
  // only ESRCH counts; a zombie still holds its pid and gives false.
  return ::kill(pid, 0) == -1 && errno == ESRCH;
}

bool process_has_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // "pid (name) S ...": the state follows the name's closing parenthesis.
  const auto close = line.rfind(')');
  // The name may itself hold parentheses, hence the search from the end: in "41 (a) b) Z 1" the
  // last one is followed by a space and then Z. An empty line, from a process reaped after the
  // open, counts as ended.
  return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

void SupervisorTest::SetUp() {
  ConnectionsTest::SetUp();
  for (const char* name :
       {"FAKE_CONNECTOR_HANDSHAKE", "FAKE_CONNECTOR_TOOLS", "FAKE_CONNECTOR_LIST", "FAKE_CONNECTOR_ANSWERS"}) {
    ::unsetenv(name);
  }
  // Found beside the running test binary, so the working directory does not matter.
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  fake_ = data_dir_ / "bin" / "corvella-vireon-mcp";
  std::filesystem::create_directories(fake_.parent_path());
  std::filesystem::copy_file(self.parent_path() / "fake_connector", fake_);
  ::setenv("VIREON_MCP_BIN", fake_.c_str(), 1);
  write_vireon_settings(Json{{"host", "db.praxis.test"},
                             {"port", 5432},
                             {"database", "praxis"},
                             {"username", "praxis"},
                             {"ssl_mode", "require"}});
  use_limits(SidecarLimits{ConnectorLimits{2s, 2s}, 500ms});
}

void SupervisorTest::TearDown() {
  backend_.reset();
  sidecar_.reset();
  ::unsetenv("VIREON_MCP_BIN");
  ConnectionsTest::TearDown();
}

void SupervisorTest::use_limits(SidecarLimits limits) {
  backend_.reset();
  sidecar_ = std::make_unique<VireonSidecar>(limits);
  backend_ = std::make_unique<SidecarDbBackend>(*sidecar_, &nobody_signed_in);
}

Json SupervisorTest::echoed(const AppResult<engine::ToolResult>& result) {
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // success.
  EXPECT_TRUE(result) << result.error().message();
  if (!result) return nullptr;
  EXPECT_TRUE(result->success) << result->content;
  auto parsed = parse_json(result->content);
  EXPECT_TRUE(parsed) << result->content;
  return parsed ? *parsed : Json(nullptr);
}

void SupervisorTest::use_real_connector(const std::string& database) {
  using corvella::test::postgres_env;
  const char* bin_dir = std::getenv("CORVELLA_BIN_DIR");
  const std::string connector = std::string(bin_dir != nullptr ? bin_dir : "build/bin") + "/corvella-vireon-mcp";
  ::setenv("VIREON_MCP_BIN", connector.c_str(), 1);
  ::setenv("SSL_CERT_FILE", postgres_env().ca_file.c_str(), 1);
  write_vireon_settings(Json{{"host", postgres_env().host},
                             {"port", postgres_env().tls_port},
                             {"database", database},
                             {"username", postgres_env().read_write.user},
                             {"ssl_mode", "require"}});
  // A failed ASSERT returns from this function only: the caller runs on with the previous sidecar
  // and limits.
  ASSERT_TRUE(set_credential(kVireonPasswordAccount, postgres_env().read_write.password));
  use_limits(SidecarLimits{ConnectorLimits{30s, 60s}, 2s});
}

std::optional<pid_t> SupervisorTest::fake_pid() {
  auto result = backend_->execute("vireon_query", Json::object());
  if (!result || !result->success) return std::nullopt;
  auto parsed = parse_json(result->content);
  if (!parsed || !parsed->contains("pid")) return std::nullopt;
  return (*parsed)["pid"].get<pid_t>();
}

} // namespace corvella::vireon::test
