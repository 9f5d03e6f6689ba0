/*
 * Passes cancellation from parent to child through a stop callback kept in the child's state, and
 * builds an interruptible sleep on the same stop token.
 */
#include "util/cancellation.hpp"

namespace corvella {

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

CancellationToken CancellationToken::child() const {
  auto child_state = std::make_shared<State>();
  std::weak_ptr<State> weak = child_state;
  // The child is captured weakly, as a shared pointer would make the state own itself. If the
  // parent is already cancelled, this runs at once.
  child_state->parent_link = std::make_unique<std::stop_callback<std::function<void()>>>(
      state_->source.get_token(), std::function<void()>([weak] {
        if (auto child = weak.lock()) child->source.request_stop();
      }));
  return CancellationToken(std::move(child_state));
}

bool CancellationToken::sleep_for(std::chrono::steady_clock::duration duration) const {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  auto token = stop_token();
  // The false predicate makes spurious wakes wait again.
  wake.wait_for(lock, token, duration, [] { return false; });
  return !token.stop_requested();
}

CancellationToken::Registration CancellationToken::on_cancel(std::function<void()> callback) const {
  return std::make_unique<std::stop_callback<std::function<void()>>>(state_->source.get_token(), std::move(callback));
}

} // namespace corvella
