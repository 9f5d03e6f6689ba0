/*
 * Asks each tool for its health and its definitions and combines them into one status record per
 * tool.
 */
#include "engine/tool_status.hpp"

namespace corvella::engine {

namespace {

AppResult<ToolStatus> status_of(const Tool& tool, std::string name, std::string description) {
  // A failed check returns here, before the definitions are requested.
  HealthStatus health = TRY(tool.health_check());
  std::vector<std::string> operations;
  for (auto& definition : tool.get_definitions()) operations.push_back(std::move(definition.name));
  return ToolStatus{std::move(name), std::move(description), std::move(health), std::move(operations)};
}

} // namespace

AppResult<std::vector<ToolStatus>> tool_statuses(const Tool& vireon, const Tool& knowledge) {
  std::vector<ToolStatus> out;
  out.push_back(TRY(status_of(vireon, "vireon", "Vireon PostgreSQL database (local)")));
  // A failure here also discards the status already collected for the first tool.
  out.push_back(TRY(status_of(knowledge, "knowledge", "Team knowledge base (Supabase cloud)")));
  return out;
}

} // namespace corvella::engine
