#pragma once

// Channel<T>: a closable queue between threads, bounded or unbounded.
//
//   auto events = std::make_shared<Channel<Event>>();          // unbounded
//   Channel<Chunk> chunks(16);                                  // bounded: send waits while 16 are queued
//   chunks.send(chunk);                                         // false once closed
//   while (auto chunk = chunks.receive()) use(*chunk);          // ends when closed and drained
//   chunks.receive_for(100ms); chunks.receive(token);           // nothing on timeout / cancel
//
// Closing keeps what is queued: receivers still get it, then nothing. A send after close is refused.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "util/cancellation.hpp"

namespace corvella {

template <typename T>
class Channel {
 public:
  // capacity 0 means unbounded.
  explicit Channel(size_t capacity = 0) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Waits while a bounded channel is full. False when the channel is (or gets) closed: the value is dropped.
  bool send(T value) { return send_until(std::move(value), nullptr, std::nullopt); }
  // As send, also false when the token fires first.
  bool send(T value, const CancellationToken& token) { return send_until(std::move(value), &token, std::nullopt); }
  // Never waits: false when full or closed.
  bool try_send(T value) {
    std::lock_guard lock(mutex_);
    if (closed_ || full()) return false;
    queue_.push_back(std::move(value));
    changed_.notify_all();
    return true;
  }

  // The next value; nothing once the channel is closed and drained.
  std::optional<T> receive() { return receive_until(nullptr, std::nullopt); }
  // Nothing also when the token fires first.
  std::optional<T> receive(const CancellationToken& token) { return receive_until(&token, std::nullopt); }
  // Nothing also when `timeout` passes first.
  std::optional<T> receive_for(std::chrono::steady_clock::duration timeout) {
    return receive_until(nullptr, std::chrono::steady_clock::now() + timeout);
  }
  std::optional<T> try_receive() {
    std::lock_guard lock(mutex_);
    return pop();
  }

  // Refuses further sends and wakes every waiter. Idempotent.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  bool is_closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  // Closed and nothing left to receive: a receive loop may end.
  bool is_drained() const {
    std::lock_guard lock(mutex_);
    return closed_ && queue_.empty();
  }
  size_t size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

 private:
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  bool full() const { return capacity_ != 0 && queue_.size() >= capacity_; }

  std::optional<T> pop() {
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all(); // a sender may wait for room
    return value;
  }

  // Waits until `ready` holds, the token fires or the deadline passes; true when ready.
  template <typename Predicate>
  bool wait(std::unique_lock<std::mutex>& lock, const CancellationToken* token, Deadline deadline, Predicate ready) {
    if (token != nullptr) {
      auto stop = token->stop_token();
      if (deadline) return changed_.wait_until(lock, stop, *deadline, ready);
      return changed_.wait(lock, stop, ready);
    }
    if (deadline) return changed_.wait_until(lock, *deadline, ready);
    changed_.wait(lock, ready);
    return true;
  }

  bool send_until(T value, const CancellationToken* token, Deadline deadline) {
    std::unique_lock lock(mutex_);
    if (!wait(lock, token, deadline, [&] { return closed_ || !full(); }) || closed_) return false;
    queue_.push_back(std::move(value));
    changed_.notify_all();
    return true;
  }

  std::optional<T> receive_until(const CancellationToken* token, Deadline deadline) {
    std::unique_lock lock(mutex_);
    wait(lock, token, deadline, [&] { return closed_ || !queue_.empty(); });
    return pop();
  }

  const size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<T> queue_;
  bool closed_ = false;
};

} // namespace corvella
