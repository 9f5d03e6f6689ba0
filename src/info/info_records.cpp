#include "info/info_records.hpp"

namespace corvella::info {

OrderedJson SkillInfo::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["name"] = name;
  out["description"] = description;
  return out;
}

const std::vector<SkillInfo>& builtin_skills() {
  static const std::vector<SkillInfo> skills{
      {"import_error_handling", "What to do when imports fail"},
      {"schema_investigation", "How to explore unknown schema"},
      {"todo_linking_workflow", "Step-by-step ToDo linking"},
      {"autonomous_reasoning", "When to search vs query vs record"},
  };
  return skills;
}

OrderedJson ConnectorInfo::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["id"] = id;
  out["display_name"] = display_name;
  out["kind"] = kind;
  out["description"] = description;
  out["enabled"] = enabled;
  out["configured"] = configured;
  out["has_read_credential"] = has_read_credential;
  return out;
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
  info.has_read_credential = has_read_credential;
  return {info};
}

OrderedJson ChatSessionSummary::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["id"] = id;
  out["title"] = title;
  out["updated_at"] = updated_at;
  if (preview) out["preview"] = *preview;
  return out;
}

OrderedJson KnowledgeDocumentSummary::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["id"] = id;
  out["title"] = title;
  out["updatedAt"] = updated_at;
  if (tags) out["tags"] = *tags;
  if (preview) out["preview"] = *preview;
  return out;
}

OrderedJson TitleUpdatedPayload::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["session_id"] = session_id;
  out["title"] = title;
  return out;
}

} // namespace corvella::info
