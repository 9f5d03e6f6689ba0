#pragma once

// The lock of the session slot: one holder at a time, granted in the order it was asked for, so
// waiting tool calls are served first come, first served.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace corvella::connector {

class FifoMutex {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turn_changed_.wait(guard, [&] { return serving_ == ticket; });
  }
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      ++serving_;
    }
    turn_changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_changed_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

} // namespace corvella::connector
