/*
 * Both locks keep their state in plain fields behind an internal mutex held only briefly, while
 * blocked callers sleep on a condition variable. FifoMutex passes ownership from unlock() straight
 * to the oldest waiter, whereas WriterPreferringSharedMutex lets woken threads compete and uses
 * its count of waiting writers to hold new readers back.
 */
#include "util/locks.hpp"

namespace corvella {

void FifoMutex::lock() {
  std::unique_lock lock(mutex_);
  if (!held_ && line_.empty()) {
    held_ = true;
    return;
  }
  Waiter waiter;
  line_.push_back(&waiter);
  changed_.wait(lock, [&] { return waiter.granted; });
}

bool FifoMutex::lock(const CancellationToken& token) {
  std::unique_lock lock(mutex_);
  if (!held_ && line_.empty()) {
    held_ = true;
    return true;
  }
  Waiter waiter;
  auto place = line_.insert(line_.end(), &waiter);
  // A grant that coincides with the stop request still counts as acquired. On false the waiter was
  // never granted, so its entry is still in line and must go before this frame ends.
  if (changed_.wait(lock, token.stop_token(), [&] { return waiter.granted; })) return true;
  line_.erase(place);
  return false;
}

bool FifoMutex::try_lock() {
  std::lock_guard lock(mutex_);
  if (held_ || !line_.empty()) return false;
  held_ = true;
  return true;
}

void FifoMutex::unlock() {
  std::lock_guard lock(mutex_);
  if (line_.empty()) {
    held_ = false;
    return;
  }
  // Hand the lock straight to the first in line, so no newcomer can slip in between.
  line_.front()->granted = true;
  line_.pop_front();
  // Wakes all, since a single wake-up could reach a waiter not granted.
  changed_.notify_all();
}

size_t FifoMutex::waiting() const {
  std::lock_guard lock(mutex_);
  return line_.size();
}

void WriterPreferringSharedMutex::lock() {
  std::unique_lock lock(mutex_);
  ++writers_waiting_;
  changed_.wait(lock, [&] { return !writer_ && readers_ == 0; });
  // Readers stay blocked because writer_ is set under the same mutex hold.
  --writers_waiting_;
  writer_ = true;
}

bool WriterPreferringSharedMutex::try_lock() {
  std::lock_guard lock(mutex_);
  if (writer_ || readers_ != 0) return false;
  writer_ = true;
  return true;
}

void WriterPreferringSharedMutex::unlock() {
  {
    std::lock_guard lock(mutex_);
    writer_ = false;
  }
  changed_.notify_all();
}

void WriterPreferringSharedMutex::lock_shared() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !writer_ && writers_waiting_ == 0; });
  ++readers_;
}

bool WriterPreferringSharedMutex::try_lock_shared() {
  std::lock_guard lock(mutex_);
  if (writer_ || writers_waiting_ != 0) return false;
  ++readers_;
  return true;
}

void WriterPreferringSharedMutex::unlock_shared() {
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    last = --readers_ == 0;
  }
  // Earlier departures cannot let a writer in.
  if (last) changed_.notify_all();
}

} // namespace corvella
