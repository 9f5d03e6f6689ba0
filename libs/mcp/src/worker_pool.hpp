#pragma once

// A fixed set of worker threads with a bounded number of tasks in flight: try_submit() refuses a task
// while the pool is full, so a flood of requests neither grows the memory nor stops the reader (which
// must stay free to answer what never waits: ping, cancellations, the health probe).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvella::mcp::detail {

class WorkerPool {
 public:
  WorkerPool(std::size_t threads, std::size_t max_in_flight);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the task; false (and the task dropped) when `max_in_flight` tasks are queued or running.
  [[nodiscard]] bool try_submit(std::function<void()> task);
  // Runs every queued task to its end, then stops the threads.
  void finish();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<std::function<void()>> queue_;
  std::size_t in_flight_ = 0;
  std::size_t max_in_flight_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

} // namespace corvella::mcp::detail
