/*
 * Runs tasks on a fixed set of threads that take them from one queue, oldest first. A single mutex
 * guards the queue, the in-flight count and the stop flag.
 */
#include "worker_pool.hpp"

#include <algorithm>

namespace corvella::mcp::detail {

WorkerPool::WorkerPool(std::size_t threads, std::size_t max_in_flight)
    : max_in_flight_(std::max<std::size_t>(1, max_in_flight)) {
  threads = std::max<std::size_t>(1, threads);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
  finish();
}

bool WorkerPool::try_submit(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (in_flight_ >= max_in_flight_) return false;
  ++in_flight_;
  queue_.push_back(std::move(task));
  work_ready_.notify_one();
  return true;
}

void WorkerPool::finish() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
  }
  work_ready_.notify_all();
  // Must not be reached from inside a task, as a worker cannot join itself.
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

void WorkerPool::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return; // stopping and drained
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without the lock, so other workers and submitters carry on. A task must not throw: an
    // exception leaving a thread's function ends the program.
    task();
    std::lock_guard lock(mutex_);
    --in_flight_;
  }
}

} // namespace corvella::mcp::detail
