#pragma once

// A one-shot channel: one value from one sender to one receiver, and each end knows when the other is
// gone.
//
//   auto [sender, receiver] = make_one_shot<Decision>();
//   sender.send(decision);                 // false when the receiver is gone: the value is dropped
//   receiver.receive_for(300s);            // nothing when the sender went away without sending, or on timeout
//
// Dropping the sender without sending wakes the receiver with nothing; dropping the receiver makes a
// later send fail. Both ends are move-only.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "util/cancellation.hpp"

namespace corvella {

namespace detail {

template <typename T>
struct OneShotState {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
};

} // namespace detail

template <typename T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { close(); }

  // Hands the value to the receiver; false (the value dropped) when the receiver is gone or this end
  // has already been used.
  bool send(T value) {
    if (!state_) return false;
    bool delivered = false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_gone) {
        state_->value = std::move(value);
        delivered = true;
      }
      state_->sender_gone = true;
    }
    state_->changed.notify_all();
    state_.reset();
    return delivered;
  }

 private:
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_gone = true;
    }
    state_->changed.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <typename T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneShotReceiver(const OneShotReceiver&) = delete;
  OneShotReceiver& operator=(const OneShotReceiver&) = delete;
  ~OneShotReceiver() { close(); }

  // Waits for the value; nothing when the sender went away without one.
  std::optional<T> receive() { return receive_until(nullptr, std::nullopt); }
  // Nothing also when `timeout` passes first.
  std::optional<T> receive_for(std::chrono::steady_clock::duration timeout) {
    return receive_until(nullptr, std::chrono::steady_clock::now() + timeout);
  }
  // Nothing also when the token fires first.
  std::optional<T> receive(const CancellationToken& token) { return receive_until(&token, std::nullopt); }

 private:
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  std::optional<T> receive_until(const CancellationToken* token, Deadline deadline) {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    auto settled = [&] { return state_->value.has_value() || state_->sender_gone; };
    if (token != nullptr) {
      auto stop = token->stop_token();
      if (deadline) {
        state_->changed.wait_until(lock, stop, *deadline, settled);
      } else {
        state_->changed.wait(lock, stop, settled);
      }
    } else if (deadline) {
      state_->changed.wait_until(lock, *deadline, settled);
    } else {
      state_->changed.wait(lock, settled);
    }
    return std::exchange(state_->value, std::nullopt);
  }

  void close() {
    if (!state_) return;
    const auto state = std::move(state_);
    std::lock_guard lock(state->mutex);
    state->receiver_gone = true;
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <typename T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

} // namespace corvella
