#pragma once

// Two locks the standard library lacks:
// - FifoMutex: waiters acquire in the order they arrived (one-at-a-time work that must keep its order,
//   e.g. writes queued by several commands). Works with std::lock_guard / std::unique_lock.
// - WriterPreferringSharedMutex: many readers or one writer; once a writer waits, new readers wait behind
//   it, so a steady stream of readers cannot starve the writer. Works with std::shared_lock / std::unique_lock.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>

#include "util/cancellation.hpp"

namespace corvella {

class FifoMutex {
 public:
  FifoMutex() = default;
  FifoMutex(const FifoMutex&) = delete;
  FifoMutex& operator=(const FifoMutex&) = delete;

  void lock();
  // Waits in line unless the token fires first; false then (the place in line is given up).
  bool lock(const CancellationToken& token);
  bool try_lock();
  void unlock();

  // How many are waiting in line (for diagnostics and tests).
  size_t waiting() const;

 private:
  struct Waiter {
    bool granted = false;
  };
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  bool held_ = false;
  std::list<Waiter*> line_;
};

class WriterPreferringSharedMutex {
 public:
  WriterPreferringSharedMutex() = default;
  WriterPreferringSharedMutex(const WriterPreferringSharedMutex&) = delete;
  WriterPreferringSharedMutex& operator=(const WriterPreferringSharedMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t readers_ = 0;
  size_t writers_waiting_ = 0;
  bool writer_ = false;
};

} // namespace corvella
