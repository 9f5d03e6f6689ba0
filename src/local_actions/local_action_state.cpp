/*
 * Guards each holder with its own mutex, locked for a single assignment, exchange or map step, so
 * the commands and a run can use the state from different threads. One LocalActionState, built on
 * the first call of local_action_state(), ties the holders together.
 */
#include "local_actions/local_action_state.hpp"

namespace corvella::local_actions {

void ShownScript::show(ScriptPreview preview) {
  std::lock_guard lock(mutex_);
  shown_ = std::move(preview);
}

std::optional<ScriptPreview> ShownScript::take() {
  std::lock_guard lock(mutex_);
  // The exchange empties the optional under the same lock. Moving the value out alone would leave
  // it engaged with a moved-from preview, which a second take would then return as shown.
  return std::exchange(shown_, std::nullopt);
}

std::optional<CancellationToken> RunSlot::acquire() {
  std::lock_guard lock(mutex_);
  if (token_) return std::nullopt;
  token_ = CancellationToken();
  return token_;
}

void RunSlot::release() {
  std::lock_guard lock(mutex_);
  token_.reset();
}

void RunSlot::cancel() {
  std::lock_guard lock(mutex_);
  if (token_) token_->cancel();
}

ChatRuns::Entry::Entry(ChatRuns& runs, std::string request_id, CancellationToken token)
    : runs_(&runs), request_id_(std::move(request_id)) {
  std::lock_guard lock(runs_->mutex_);
  runs_->running_.insert_or_assign(request_id_, std::move(token));
}

ChatRuns::Entry::~Entry() {
  std::lock_guard lock(runs_->mutex_);
  runs_->running_.erase(request_id_);
}

bool ChatRuns::cancel(std::string_view request_id) {
  std::lock_guard lock(mutex_);
  const auto found = running_.find(request_id);
  if (found == running_.end()) return false;
  found->second.cancel();
  return true;
}

LocalActionState& local_action_state() {
  static LocalActionState state;
  return state;
}

} // namespace corvella::local_actions
