// corvella-vireon-mcp: the practice-database connector, an MCP server on standard input and output.
//
// Start-up: settings from the environment, one connection to probe what the role may write (the write
// tools are offered only when it can write at least one table), a banner on standard error, then MCP
// until standard input closes. Standard output carries MCP messages and nothing else.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <spdlog/spdlog.h>

#include "db/connection.hpp"
#include "mcp/server.hpp"
#include "server/vireon_mcp.hpp"
#include "settings/vireon_config.hpp"
#include "util/log.hpp"

namespace {

using namespace corvella;
using namespace corvella::connector;

struct Probe {
  std::string capability_text;
  bool can_write = false;
};

Probe probe_write_capability(const VireonConfig& config) {
  auto connection = VireonConnection::connect(config);
  if (!connection) {
    return {"UNVERIFIED — probe failed (" + connection.error().message + "); defaulting to read-only", false};
  }
  auto capability = connection->write_capability();
  // The probe's session is closed here; the server opens its own on the first tool call.
  if (!capability)
    return {"UNVERIFIED — probe failed (" + capability.error().message + "); defaulting to read-only", false};
  return {capability->describe(), capability->writable_tables > 0};
}

} // namespace

int main() {
  // Standard error may be closed by the application while we serve: a log line must then fail quietly,
  // not end the process with SIGPIPE. Writes to standard output already report a closed peer as an error.
  std::signal(SIGPIPE, SIG_IGN);
  const char* style = std::getenv("CORVELLA_LOG_STYLE");
  init_logging({.target = LogTarget::StandardError, .style = style != nullptr ? style : "auto"});

  VireonConfig config = VireonConfig::from_env();
  const Probe probe = probe_write_capability(config);

  std::fprintf(stderr,
               "[corvella-vireon-mcp 0.1.0] starting; vireon %s:%u/%s sslmode=%s; capability: %s; write tools %s; "
               "reads UNRESTRICTED (BEGIN READ ONLY, probe-verified); serving MCP over stdio\n",
               config.host.c_str(), static_cast<unsigned>(config.port), config.database.c_str(),
               std::string(ssl_mode_text(config.ssl_mode)).c_str(), probe.capability_text.c_str(),
               probe.can_write ? "ENABLED (role can write)" : "disabled (role read-only / unverified)");
  std::fflush(stderr);

  auto server = VireonMcp::create(std::move(config), probe.can_write);
  if (!server) {
    std::fprintf(stderr, "Error: %s\n", server.error().message.c_str());
    return 1;
  }
  mcp::Server service((*server)->get_info(), (*server)->router());
  auto served = service.serve(STDIN_FILENO, STDOUT_FILENO);
  if (!served) {
    std::fprintf(stderr, "Error: %s\n", served.error().to_string().c_str());
    return 1;
  }
  return 0;
}
