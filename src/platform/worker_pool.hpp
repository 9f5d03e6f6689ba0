#pragma once

// The shared runtime that command tasks and short background jobs run on: a fixed number of worker
// threads taking jobs from one queue. Jobs are detached: nothing joins or awaits one; a job reports
// its outcome itself (a command through its responder). Long-lived background work (timers, feeds)
// gets its own std::jthread instead of holding a worker.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvella::platform {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  // Lets the running jobs finish, drops the queued ones, joins the workers.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a job; thread-safe. After shutdown began the job is dropped.
  void spawn(std::function<void()> job);

  std::size_t size() const { return workers_.size(); }

  // The worker count for the application: enough for concurrent network waits, bounded by the machine.
  static std::size_t default_size();

 private:
  void work(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::jthread> workers_;
};

} // namespace corvella::platform
