#pragma once

// The connector's MCP server object: its settings, the one database session every tool shares (behind
// a first-come-first-served lock), and the router of its 14 tools. The six write tools are withheld for
// the life of the process when the role could not be shown to write.

#include <chrono>
#include <memory>
#include <string>

#include "db/session.hpp"
#include "mcp/server.hpp"
#include "mcp/tools.hpp"
#include "server/records.hpp"
#include "settings/vireon_config.hpp"

namespace corvella::connector {

inline constexpr std::string_view kServerName = "corvella-vireon-mcp";
inline constexpr std::string_view kServerVersion = "0.1.0";

// A parameter schema that is not an object schema, a defect of the program: the text names the record.
struct RouterBuildError {
  std::string message;
};

class VireonMcp {
 public:
  // Builds the router; never fails on its input. Aborts start-up only when a parameter schema is not an
  // object schema. `statement_limit` bounds each statement, and a whole schema validation, on the session.
  static Result<std::shared_ptr<VireonMcp>, RouterBuildError> create(
      VireonConfig config, bool can_write,
      std::chrono::milliseconds statement_limit = VireonConnection::kDefaultStatementLimit);

  // Identity, instructions and protocol revision for the MCP library.
  mcp::ServerOptions get_info() const;
  std::string instructions() const;
  const mcp::ToolRouter& router() const { return router_; }

  // The tool operations.
  HealthOutput vireon_health() const;
  TestConnectionOutput vireon_test_connection();
  QueryOutput vireon_query(const QueryParams& params);
  ConnectionInfoOutput vireon_connection_info();
  DiscoverSchemaOutput vireon_discover_schema(const DiscoverSchemaParams& params);
  ValidateSchemaOutput vireon_validate_schema(const ValidateSchemaParams& params);

 private:
  explicit VireonMcp(VireonConfig config);
  Result<void, RouterBuildError> build_router(bool can_write);

  VireonConfig config_;
  SessionSlot session_;
  mcp::ToolRouter router_;
};

} // namespace corvella::connector
