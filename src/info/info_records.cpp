/*
 * Supplies the fixed skill list and builds the single connector record from constant texts, the
 * settings and the caller's credential flag.
 */
#include "info/info_records.hpp"

namespace corvella::info {

// Built on the first call and shared afterwards, so the reference stays valid until the program
// exits.
const std::vector<SkillInfo>& builtin_skills() {
  static const std::vector<SkillInfo> skills{
      {"import_error_handling", "What to do when imports fail"},
      {"schema_investigation", "How to explore unknown schema"},
      {"todo_linking_workflow", "Step-by-step ToDo linking"},
      {"autonomous_reasoning", "When to search vs query vs record"},
  };
  return skills;
}

std::vector<ConnectorInfo> connector_info_from(const AppConfig& config, bool has_read_credential) {
  ConnectorInfo info;
  info.id = "vireon";
  info.display_name = "vireon";
  info.kind = "desktop";
  info.description = "vireon PostgreSQL database \u2014 read-only SQL plus curated imports";
  if (auto it = config.tools.find("vireon"); it != config.tools.end()) {
    info.enabled = it->second.enabled;
    info.configured = it->second.configured;
  }
  // Comes from the caller and is set even when the settings have no tool entry.
  info.has_read_credential = has_read_credential;
  return {info};
}

} // namespace corvella::info
