/*
 * Turns the test Postgres environment into what connector tests work with: settings for in-process
 * code, a spec for the real program, a started MCP client, an administrator's libpq session and a
 * log capture. The child's environment is derived from the in-process settings, so both routes
 * agree on host, port, role and TLS mode. Failures are recorded without ending the test and come
 * back as null or empty values, so callers check a result before using it. SSL_CERT_FILE and
 * spdlog's default logger are process-wide, so changes to them reach beyond the caller.
 */
#include "connector_test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace corvella::connector::test {

int port_of(Server server) {
  const auto& env = corvella::test::postgres_env();
  switch (server) {
    case Server::Tls:
      return env.tls_port;
    case Server::Plain:
      return env.plain_port;
    case Server::WrongName:
      return env.wrongname_port;
    case Server::Refused:
      break;
  }
  return env.refused_port;
}

const corvella::test::PostgresRole& role_of(Role role) {
  const auto& env = corvella::test::postgres_env();
  switch (role) {
    case Role::ReadWrite:
      return env.read_write;
    case Role::ReadOnly:
      return env.read_only;
    // With no default label, a Role added later without its own case would get the administrator's
    // account.
    case Role::Admin:
      break;
  }
  return env.admin;
}

// The overwrite flag replaces an SSL_CERT_FILE that is already set, and the new value stays after
// the call.
VireonConfig config_for(Server server, Role role, SslMode mode) {
  const auto& env = corvella::test::postgres_env();
  ::setenv("SSL_CERT_FILE", env.ca_file.c_str(), 1);
  VireonConfig config;
  config.host = env.host;
  config.port = static_cast<std::uint16_t>(port_of(server));
  config.database = env.database;
  config.username = role_of(role).user;
  config.password = role_of(role).password;
  config.ssl_mode = mode;
  return config;
}

// libpq returns a connection object even when connecting fails, so conn_ owns it first and the
// status check then decides about success.
AdminSession::AdminSession()
    : conn_(PQconnectdb(corvella::test::libpq_conninfo(corvella::test::postgres_env().tls_port,
                                                       corvella::test::postgres_env().admin, "verify-full")
                            .c_str()),
            &PQfinish) {
  if (PQstatus(conn_.get()) != CONNECTION_OK) ADD_FAILURE() << PQerrorMessage(conn_.get());
}

std::string AdminSession::value(const std::string& sql) {
  std::unique_ptr<PGresult, decltype(&PQclear)> res(PQexec(conn_.get(), sql.c_str()), &PQclear);
  const auto status = PQresultStatus(res.get());
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    ADD_FAILURE() << PQerrorMessage(conn_.get());
    return {};
  }
  // An SQL NULL in the first column also comes out as "", so callers cannot tell it from an empty
  // result.
  if (status == PGRES_COMMAND_OK || PQntuples(res.get()) == 0) return {};
  return PQgetvalue(res.get(), 0, 0);
}

// The sink keeps the newest 500 records and drops older ones. previous_ is read before the default
// logger is replaced, so the destructor can put it back; nested captures must therefore end in
// reverse order.
LogCapture::LogCapture()
    : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(500)), previous_(spdlog::default_logger()) {
  auto logger = std::make_shared<spdlog::logger>("capture", sink_);
  logger->set_level(spdlog::level::trace);
  sink_->set_pattern("%l %v");
  spdlog::set_default_logger(logger);
}

LogCapture::~LogCapture() {
  spdlog::set_default_logger(previous_);
}

std::vector<std::string> LogCapture::lines() const {
  return sink_->last_formatted();
}

bool LogCapture::contains(const std::string& text) const {
  for (const auto& line : lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

} // namespace corvella::connector::test

namespace corvella::connector::test {

std::string connector_binary() {
  const char* dir = std::getenv("CORVELLA_BIN_DIR");
  return std::string(dir != nullptr ? dir : "build/bin") + "/corvella-vireon-mcp";
}

mcp::ChildSpec connector_spec(Server server, Role role, SslMode mode) {
  const auto config = config_for(server, role, mode);
  mcp::ChildSpec spec;
  spec.program = connector_binary();
  // Variables of the test process reach the child too, so a test that needs one absent has to
  // unset it first.
  spec.inherit_environment = true;
  spec.environment = {{"VIREON_HOST", config.host},
                      {"VIREON_PORT", std::to_string(config.port)},
                      {"VIREON_DATABASE", config.database},
                      {"VIREON_USERNAME", config.username},
                      {"VIREON_PASSWORD", config.password},
                      {"VIREON_SSLMODE", std::string(ssl_mode_text(mode))},
                      {"SSL_CERT_FILE", corvella::test::postgres_env().ca_file}};
  return spec;
}

namespace {

std::unique_ptr<mcp::Client> start(const mcp::ChildSpec& spec) {
  auto client = mcp::Client::spawn(spec);
  if (!client) {
    ADD_FAILURE() << client.error().to_string();
    return nullptr;
  }
  auto init = (*client)->initialize(std::chrono::seconds(30));
  if (!init) {
    ADD_FAILURE() << init.error().to_string();
    return nullptr;
  }
  return std::move(*client);
}

} // namespace

std::unique_ptr<mcp::Client> start_connector(Server server, Role role, SslMode mode) {
  return start(connector_spec(server, role, mode));
}

std::unique_ptr<mcp::Client> start_connector_on(const std::string& database, Role role,
                                                const std::vector<std::pair<std::string, std::string>>& extra) {
  mcp::ChildSpec spec = connector_spec(Server::Tls, role, SslMode::Require);
  // Replaces an existing entry in place, so a name never appears twice. The extras run after the
  // database, so an extra VIREON_DATABASE would win.
  auto set = [&spec](const std::string& name, const std::string& value) {
    for (auto& [key, current] : spec.environment) {
      if (key == name) {
        current = value;
        return;
      }
    }
    spec.environment.emplace_back(name, value);
  };
  set("VIREON_DATABASE", database);
  for (const auto& [name, value] : extra) set(name, value);
  return start(spec);
}

Json call_tool(mcp::Client& client, const std::string& tool, Json arguments) {
  auto result = client.call_tool(tool, std::move(arguments), std::chrono::seconds(60));
  // The streamed error() is evaluated only when the expectation fails, so a successful result is
  // never asked for its error.
  EXPECT_TRUE(result) << tool << ": " << result.error().to_string();
  if (!result) return nullptr;
  EXPECT_FALSE(result->is_error);
  EXPECT_TRUE(result->structured_content.has_value());
  if (!result->structured_content) return nullptr;
  EXPECT_EQ(result->joined_text(), result->structured_content->dump());
  return *result->structured_content;
}

} // namespace corvella::connector::test
