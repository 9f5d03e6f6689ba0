/*
 * Runs queued tasks on a fixed set of threads, started in the constructor and joined by finish().
 * Submitters push under the mutex and wake one worker, which takes the oldest task. The mutex also
 * guards the stop flag and the count of tasks in flight.
 */
#include "util/worker_pool.hpp"

#include <algorithm>
#include <exception>

#include <spdlog/spdlog.h>

namespace corvella {

WorkerPool::WorkerPool(std::size_t threads, std::size_t max_in_flight)
    : max_in_flight_(std::max<std::size_t>(1, max_in_flight)), size_(std::max<std::size_t>(1, threads)) {
  threads_.reserve(size_);
  for (std::size_t i = 0; i < size_; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
  finish();
}

void WorkerPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    // Counted although no limit applies here, so spawned tasks also use up the room try_submit
    // checks.
    ++in_flight_;
    queue_.push_back(std::move(task));
  }
  work_ready_.notify_one();
}

bool WorkerPool::try_submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (in_flight_ >= max_in_flight_) return false;
    ++in_flight_;
    queue_.push_back(std::move(task));
  }
  work_ready_.notify_one();
  return true;
}

void WorkerPool::finish() {
  {
    std::lock_guard lock(mutex_);
    // Lets the destructor follow an explicit finish() without joining again.
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

std::size_t WorkerPool::default_size() {
  // hardware_concurrency() may return 0 when unknown. 4 cores give 8 workers, 12 give 24, 32 give
  // 32.
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(cores * 2, 8, 32);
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
    try {
      // Runs without the lock, so other workers proceed and a task may itself submit more.
      task();
    } catch (const std::exception& e) {
      // A task must report its own failures; an escaped exception is a bug, not a reason to lose a worker.
      spdlog::error("[RUNTIME] a background job failed: {}", e.what());
    } catch (...) {
      spdlog::error("[RUNTIME] a background job failed with an unknown exception");
    }
    // Reached after a failure too; otherwise each throwing task would shrink the limit for good.
    std::lock_guard lock(mutex_);
    --in_flight_;
  }
}

} // namespace corvella
