#pragma once

// A fixed set of worker threads taking tasks from one queue. Tasks are detached: nothing joins or awaits
// one; a task reports its outcome itself. Long-lived work (timers, feeds) gets a thread of its own
// instead of holding a worker.
//
//   WorkerPool pool(WorkerPool::default_size());   // the desktop program's command tasks and jobs
//   pool.spawn(job);                                // always queued
//   WorkerPool calls(4, 64);                        // at most 64 tasks queued or running
//   if (!calls.try_submit(task)) refuse();          // full: the task is dropped, the caller stays free
//
// A task that throws is logged and the worker goes on. finish() (and the destructor) runs every queued
// task to its end, then stops the threads.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace corvella {

class WorkerPool {
 public:
  // `threads` workers (at least one); try_submit refuses a task while `max_in_flight` (at least one)
  // are queued or running.
  explicit WorkerPool(std::size_t threads, std::size_t max_in_flight = std::numeric_limits<std::size_t>::max());
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the task, whatever the number in flight; thread-safe.
  void spawn(std::function<void()> task);
  // Queues the task; false (and the task dropped) when `max_in_flight` tasks are queued or running.
  [[nodiscard]] bool try_submit(std::function<void()> task);
  // Runs every queued task to its end, then stops the threads.
  void finish();

  std::size_t size() const { return size_; }

  // The worker count for the desktop program: enough for concurrent network waits, bounded by the machine.
  static std::size_t default_size();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<std::function<void()>> queue_;
  std::size_t in_flight_ = 0;
  std::size_t max_in_flight_;
  bool stopping_ = false;
  std::size_t size_;
  std::vector<std::thread> threads_;
};

} // namespace corvella
