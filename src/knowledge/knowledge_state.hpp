#pragma once

// The organisation whose knowledge base the person works in, as the organisation switcher chose it.
// Read afresh by every call of the knowledge tool; read under a shared lock, changed under an exclusive
// one. Tests build a KnowledgeState of their own.

#include <optional>
#include <shared_mutex>
#include <string>

#include "errors/app_error.hpp"

namespace corvella::knowledge {

class KnowledgeState {
 public:
  // Makes `organization_id` the current organisation; none clears the choice.
  void select_organization(std::optional<std::string> organization_id);

  // A copy of the current organisation's id; Validation "No organization selected. Use the organization
  // switcher first." when none is chosen.
  AppResult<std::string> current_organization_id() const;

 private:
  mutable std::shared_mutex mutex_;
  std::optional<std::string> organization_id_;
};

// The process-wide state, created empty on first use.
KnowledgeState& knowledge_state();

} // namespace corvella::knowledge
