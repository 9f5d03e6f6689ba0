#pragma once

// SharedSlot<T>: an optional value behind a read/write lock, for the engine's process-wide slots.
// Readers share it, a writer has it alone; once a writer waits, readers that come after it wait
// behind it, so a steady stream of turns cannot keep a backend registration out.
//
//   auto engine = slot.read();            // held for reading until `engine` goes
//   if (*engine) use(**engine);
//   slot.write()->emplace(...);           // held for writing for the statement

#include <mutex>
#include <optional>
#include <shared_mutex>

#include "util/locks.hpp"

namespace corvella::engine {

template <typename T>
class SharedSlot {
 public:
  class ReadGuard {
   public:
    const std::optional<T>& operator*() const { return *value_; }
    const std::optional<T>* operator->() const { return value_; }

   private:
    friend class SharedSlot;
    ReadGuard(std::shared_lock<WriterPreferringSharedMutex> lock, const std::optional<T>& value)
        : lock_(std::move(lock)), value_(&value) {}
    std::shared_lock<WriterPreferringSharedMutex> lock_;
    const std::optional<T>* value_;
  };

  class WriteGuard {
   public:
    std::optional<T>& operator*() const { return *value_; }
    std::optional<T>* operator->() const { return value_; }

   private:
    friend class SharedSlot;
    WriteGuard(std::unique_lock<WriterPreferringSharedMutex> lock, std::optional<T>& value)
        : lock_(std::move(lock)), value_(&value) {}
    std::unique_lock<WriterPreferringSharedMutex> lock_;
    std::optional<T>* value_;
  };

  SharedSlot() = default;
  SharedSlot(const SharedSlot&) = delete;
  SharedSlot& operator=(const SharedSlot&) = delete;

  // Waits while a writer holds the slot or waits for it.
  ReadGuard read() const { return ReadGuard(std::shared_lock(mutex_), value_); }
  // Nothing when a writer holds the slot or waits for it.
  std::optional<ReadGuard> try_read() const {
    std::shared_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return ReadGuard(std::move(lock), value_);
  }
  // Waits until no reader and no writer holds the slot.
  WriteGuard write() { return WriteGuard(std::unique_lock(mutex_), value_); }

 private:
  mutable WriterPreferringSharedMutex mutex_;
  std::optional<T> value_;
};

} // namespace corvella::engine
