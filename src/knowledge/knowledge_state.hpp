#pragma once

// The knowledge base's process-wide state: its own password sign-in session, the organisation the
// person selected for it with their role there, the backend client of that session and the embeddings
// client once one was made. Held in memory only, behind one read/write lock: readers share it, a
// writer holds it alone, and no caller keeps it across a network call (but the sign-out's logout).
//
//   auto id = TRY(get_current_organization_id());
//   knowledge_state().write([&](KnowledgeState& state) { state.auth.current_org = organization; ... });
//
// Tests build a SharedKnowledgeState of their own.

#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "backend/client.hpp"
#include "errors/app_error.hpp"
#include "knowledge/embeddings/embeddings_client.hpp"
#include "knowledge/knowledge_records.hpp"
#include "util/cancellation.hpp"
#include "util/time.hpp"

namespace corvella::knowledge {

struct KnowledgeState {
  AuthState auth;
  std::optional<supabase::SupabaseClient> client;
  std::optional<EmbeddingsClient> embeddings;

  // "KnowledgeState { authenticated: true, has_org: false, has_client: true, has_embeddings: false }":
  // authenticated when a session is held that has not expired at `now`. Shows no token, id or name.
  std::string debug_info(SystemTime now) const;
  std::string debug_info() const;
};

class SharedKnowledgeState {
 public:
  // Runs `read` on the state under the shared lock and answers its result.
  template <typename F>
  auto read(F&& read) const {
    std::shared_lock lock(mutex_);
    return std::forward<F>(read)(std::as_const(state_));
  }
  // Runs `change` on the state under the exclusive lock and answers its result.
  template <typename F>
  auto write(F&& change) {
    std::unique_lock lock(mutex_);
    return std::forward<F>(change)(state_);
  }

  // A copy of the selected organisation's id; Validation "No organization selected. Use the
  // organization switcher first." when none is selected.
  AppResult<std::string> current_organization_id() const;
  // A copy of the selected organisation's id, none when none is selected.
  std::optional<std::string> selected_organization_id() const;
  // Makes this organisation, with the person's role in it, the selected one; the rest stays.
  void select_organization(Organization organization, UserRole role);
  // Back to the empty state: no session, no selection, no clients. Cancels the token of the
  // background work started before (see background_token).
  void clear();
  // The token of background work that belongs to the present sign-in (an entry's embedding): the next
  // clear() cancels it, so such work stops at a sign-out instead of writing afterwards.
  CancellationToken background_token() const;

 private:
  mutable std::shared_mutex mutex_;
  KnowledgeState state_;
  CancellationToken background_;
};

// The process-wide state, created empty on first use.
SharedKnowledgeState& knowledge_state();

// The selected organisation's id in the process-wide state (see current_organization_id).
AppResult<std::string> get_current_organization_id();

} // namespace corvella::knowledge
