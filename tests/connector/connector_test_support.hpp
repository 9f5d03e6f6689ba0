#pragma once

// Shared pieces of the connector's database tests: settings pointed at the test servers, an admin
// connection for inspecting the server, and a capture of log records.

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "settings/vireon_config.hpp"
#include "support/postgres.hpp"

namespace corvella::connector::test {

enum class Server { Tls, Plain, WrongName, Refused };
enum class Role { ReadWrite, ReadOnly, Admin };

int port_of(Server server);
const corvella::test::PostgresRole& role_of(Role role);

// Settings for one test server; also points the TLS trust store (SSL_CERT_FILE) at the test CA.
VireonConfig config_for(Server server, Role role, SslMode mode);

// A superuser session over verified TLS for set-up and inspection.
class AdminSession {
 public:
  AdminSession();
  // First column of the first row, or "" when no row came back; fails the test on an error.
  std::string value(const std::string& sql);

 private:
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn_;
};

// Captures log records (all levels) while alive.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines() const;
  bool contains(const std::string& text) const;

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

} // namespace corvella::connector::test

#include "mcp/client.hpp"

namespace corvella::connector::test {

// The built connector program.
std::string connector_binary();

// The child environment that points the connector at a test server (SSL_CERT_FILE names the test CA).
mcp::ChildSpec connector_spec(Server server, Role role, SslMode mode);

// A connector child with a completed MCP handshake; fails the test when it cannot be started.
std::unique_ptr<mcp::Client> start_connector(Server server, Role role, SslMode mode = SslMode::Require);

// The same on the TLS server's practice database `database` (one of a test's own), with further
// environment variables set or replaced.
std::unique_ptr<mcp::Client> start_connector_on(const std::string& database, Role role,
                                                const std::vector<std::pair<std::string, std::string>>& extra = {});

// The structured result of a tool call that the connector answered with a result (not an MCP error);
// checks that its text is the same JSON. Fails the test and answers null otherwise.
Json call_tool(mcp::Client& client, const std::string& tool, Json arguments);

} // namespace corvella::connector::test
