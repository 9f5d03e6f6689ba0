/*
 * Runs queued jobs on a set of threads that share one mutex-guarded queue. Jobs are added at the
 * back and taken from the front, so they start in the order they were queued but may finish in any
 * order.
 */
#include "platform/worker_pool.hpp"

#include <algorithm>

#include <spdlog/spdlog.h>

namespace corvella::platform {

WorkerPool::WorkerPool(std::size_t threads) {
  workers_.reserve(threads);
  // A request for 0 threads still starts one worker.
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    workers_.emplace_back([this](std::stop_token stop) { work(stop); });
  }
}

WorkerPool::~WorkerPool() {
  for (auto& worker : workers_) worker.request_stop();
  wake_.notify_all();
  workers_.clear(); // joins
}

void WorkerPool::spawn(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

std::size_t WorkerPool::default_size() {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // 2 cores give 8 workers, 8 give 16 and 24 give 32.
  return std::clamp<std::size_t>(cores * 2, 8, 32);
}

void WorkerPool::work(std::stop_token stop) {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // The lock is already released here, so other workers can take jobs meanwhile and a job may
    // itself call spawn.
    try {
      job();
    } catch (const std::exception& e) {
      // A job must report its own failures; an escaped exception is a bug, not a reason to lose a worker.
      spdlog::error("[RUNTIME] a background job failed: {}", e.what());
    } catch (...) {
      spdlog::error("[RUNTIME] a background job failed with an unknown exception");
    }
  }
}

} // namespace corvella::platform
