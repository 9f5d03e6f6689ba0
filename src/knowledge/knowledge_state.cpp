/*
 * Implements the locked operations on the knowledge base's state and a summary of it for log
 * lines. Selection goes through the read and write templates, while clear and background_token
 * lock the mutex themselves because they also touch the token kept beside the state. The mutex is
 * not recursive, so a callback given to read or write must not call another locking method of the
 * same object.
 */
#include "knowledge/knowledge_state.hpp"

#include <chrono>
#include <mutex>

namespace corvella::knowledge {
namespace {

const char* flag(bool value) {
  return value ? "true" : "false";
}

} // namespace

std::string KnowledgeState::debug_info(SystemTime now) const {
  // The bound is inclusive: a session whose `expires_at` equals `now` still counts as
  // authenticated.
  const bool authenticated = auth.session && auth.session->expires_at >= now;
  return std::string("KnowledgeState { authenticated: ") + flag(authenticated) +
         ", has_org: " + flag(auth.current_org.has_value()) + ", has_client: " + flag(client.has_value()) +
         ", has_embeddings: " + flag(embeddings.has_value()) + " }";
}

std::string KnowledgeState::debug_info() const {
  return debug_info(std::chrono::time_point_cast<SystemTime::duration>(std::chrono::system_clock::now()));
}

std::optional<std::string> SharedKnowledgeState::selected_organization_id() const {
  return read([](const KnowledgeState& state) -> std::optional<std::string> {
    if (!state.auth.current_org) return std::nullopt;
    return state.auth.current_org->id;
  });
}

AppResult<std::string> SharedKnowledgeState::current_organization_id() const {
  auto id = selected_organization_id();
  if (!id) return fail(AppError::validation("No organization selected. Use the organization switcher first."));
  return std::move(*id);
}

void SharedKnowledgeState::select_organization(Organization organization, UserRole role) {
  write([&](KnowledgeState& state) {
    state.auth.current_org = std::move(organization);
    state.auth.role = role;
  });
}

void SharedKnowledgeState::clear() {
  std::unique_lock lock(mutex_);
  state_ = KnowledgeState{};
  // Cancels the old token before replacing it. Without a new one, work of the next sign-in would
  // start out cancelled. Both steps share the lock with the reset, so background_token never hands
  // out a token that belongs to the other side of a clear.
  background_.cancel();
  background_ = CancellationToken();
}

CancellationToken SharedKnowledgeState::background_token() const {
  std::shared_lock lock(mutex_);
  return background_;
}

SharedKnowledgeState& knowledge_state() {
  static SharedKnowledgeState state;
  return state;
}

AppResult<std::string> get_current_organization_id() {
  return knowledge_state().current_organization_id();
}

} // namespace corvella::knowledge
