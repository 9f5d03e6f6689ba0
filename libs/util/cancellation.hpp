#pragma once

// Cancellation on std::stop_source, with child tokens: cancelling a parent cancels every child, while a
// child can be cancelled alone (one tool call inside a turn, one request inside a feed).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace corvella {

class CancellationToken {
 public:
  // A fresh token that nothing cancels until cancel() is called on it (or a copy of it).
  CancellationToken();

  // A token that is cancelled when this one is, and can also be cancelled on its own.
  CancellationToken child() const;

  void cancel() const { state_->source.request_stop(); }
  bool is_cancelled() const { return state_->source.stop_requested(); }
  std::stop_token stop_token() const { return state_->source.get_token(); }

  // Sleeps for `duration` unless cancelled first; returns false when it was cancelled.
  bool sleep_for(std::chrono::steady_clock::duration duration) const;

  // Runs `callback` once when the token is cancelled (at once, when it already is). The registration
  // ends when the returned object is destroyed.
  using Registration = std::unique_ptr<std::stop_callback<std::function<void()>>>;
  Registration on_cancel(std::function<void()> callback) const;

  bool same_as(const CancellationToken& other) const { return state_ == other.state_; }

 private:
  struct State {
    std::stop_source source;
    // Keeps the parent link alive for as long as the child lives.
    std::unique_ptr<std::stop_callback<std::function<void()>>> parent_link;
  };
  explicit CancellationToken(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

} // namespace corvella
