#pragma once

// What the application is and offers: the built-in skills, and the records in which several list
// commands and the title event answer (their JSON shape is fixed here so every producer writes it the
// same way).

#include <optional>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "util/json.hpp"

namespace corvella::info {

struct SkillInfo {
  std::string name;
  std::string description;

  OrderedJson to_json() const;
};

// The four built-in skills, in their fixed order (the decision trees of the practice-database tool).
const std::vector<SkillInfo>& builtin_skills();

struct ConnectorInfo {
  std::string id;
  std::string display_name;
  std::string kind;
  std::string description;
  bool enabled = false;
  bool configured = false;
  bool has_read_credential = false;

  OrderedJson to_json() const;
};

// The connectors the application offers: exactly the practice-database connector, its flags taken
// from the settings' "vireon" tool entry (both false without one).
std::vector<ConnectorInfo> connector_info_from(const AppConfig& config, bool has_read_credential);

struct ChatSessionSummary {
  std::string id;
  std::string title;
  std::string updated_at;
  std::optional<std::string> preview;

  OrderedJson to_json() const;
};

struct KnowledgeDocumentSummary {
  std::string id;
  std::string title;
  std::string updated_at; // written as "updatedAt"
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> preview;

  OrderedJson to_json() const;
};

// The payload of "chat-title-updated".
struct TitleUpdatedPayload {
  std::string session_id;
  std::string title;

  OrderedJson to_json() const;
};

// Any list of the records above, as a JSON array in list order.
template <typename T>
OrderedJson list_to_json(const std::vector<T>& items) {
  OrderedJson out = OrderedJson::array();
  for (const auto& item : items) out.push_back(item.to_json());
  return out;
}

} // namespace corvella::info
