#pragma once

// What the application is and offers: the built-in skills, and the records in which several list
// commands and the title event answer (their JSON shape is fixed here so every producer writes it the
// same way).

#include <optional>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace corvella::info {

struct SkillInfo {
  std::string name;
  std::string description;

  static constexpr auto json_fields() {
    using R = SkillInfo;
    return record::describe<R>("SkillInfo", Wording::Named, record::required("name", &R::name),
                               record::required("description", &R::description));
  }
  OrderedJson to_json() const { return record::write(*this); }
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

  static constexpr auto json_fields() {
    using R = ConnectorInfo;
    return record::describe<R>("ConnectorInfo", Wording::Named, record::required("id", &R::id),
                               record::required("display_name", &R::display_name), record::required("kind", &R::kind),
                               record::required("description", &R::description),
                               record::required("enabled", &R::enabled), record::required("configured", &R::configured),
                               record::required("has_read_credential", &R::has_read_credential));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

// The connectors the application offers: exactly the practice-database connector, its flags taken
// from the settings' "vireon" tool entry (both false without one).
std::vector<ConnectorInfo> connector_info_from(const AppConfig& config, bool has_read_credential);

struct ChatSessionSummary {
  std::string id;
  std::string title;
  std::string updated_at;
  std::optional<std::string> preview;

  static constexpr auto json_fields() {
    using R = ChatSessionSummary;
    return record::describe<R>("ChatSessionSummary", Wording::Named, record::required("id", &R::id),
                               record::required("title", &R::title), record::required("updated_at", &R::updated_at),
                               record::optional("preview", &R::preview));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

struct KnowledgeDocumentSummary {
  std::string id;
  std::string title;
  std::string updated_at; // written as "updatedAt"
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> preview;

  static constexpr auto json_fields() {
    using R = KnowledgeDocumentSummary;
    return record::describe<R>("KnowledgeDocumentSummary", Wording::Named, record::required("id", &R::id),
                               record::required("title", &R::title), record::required("updatedAt", &R::updated_at),
                               record::optional("tags", &R::tags), record::optional("preview", &R::preview));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

// The payload of "chat-title-updated".
struct TitleUpdatedPayload {
  std::string session_id;
  std::string title;

  static constexpr auto json_fields() {
    using R = TitleUpdatedPayload;
    return record::describe<R>("TitleUpdatedPayload", Wording::Named, record::required("session_id", &R::session_id),
                               record::required("title", &R::title));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

} // namespace corvella::info
