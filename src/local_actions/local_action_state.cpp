#include "local_actions/local_action_state.hpp"

namespace corvella::local_actions {

void ShownScript::show(ScriptPreview preview) {
  std::lock_guard lock(mutex_);
  shown_ = std::move(preview);
}

std::optional<ScriptPreview> ShownScript::take() {
  std::lock_guard lock(mutex_);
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

LocalActionState& local_action_state() {
  static LocalActionState state;
  return state;
}

} // namespace corvella::local_actions
