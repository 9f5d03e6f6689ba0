#include "knowledge/knowledge_state.hpp"

#include <mutex>

namespace corvella::knowledge {

void KnowledgeState::select_organization(std::optional<std::string> organization_id) {
  std::unique_lock lock(mutex_);
  organization_id_ = std::move(organization_id);
}

AppResult<std::string> KnowledgeState::current_organization_id() const {
  std::shared_lock lock(mutex_);
  if (!organization_id_) {
    return fail(AppError::validation("No organization selected. Use the organization switcher first."));
  }
  return *organization_id_;
}

KnowledgeState& knowledge_state() {
  static KnowledgeState state;
  return state;
}

} // namespace corvella::knowledge
