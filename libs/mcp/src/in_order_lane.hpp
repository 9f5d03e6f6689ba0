#pragma once

// The in-order lane of a server session: its calls run one at a time, in the order they were read,
// while reading goes on (a cancellation must reach a running call).
//
// Two threads take turns at reading instead of passing calls to a worker: the thread that reads a call
// while the lane is idle runs that call itself, at once, and the other thread takes over reading. A
// call handed to a sleeping worker waits for that worker to wake up, which on a virtual machine costs
// about as much as a small database read; handing over the reading costs the same wake-up, but no
// call waits for it. Calls read while the lane is busy queue behind the running one and run on the
// same thread; reading pauses while `max_in_flight` calls are running or queued.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace corvella::mcp::detail {

class InOrderLane {
 public:
  using Task = std::function<void()>;

  explicit InOrderLane(std::size_t max_in_flight);
  InOrderLane(const InOrderLane&) = delete;
  InOrderLane& operator=(const InOrderLane&) = delete;

  // Reads with `read_one` (one message read and handled; false once the input ended) on the calling
  // thread and one more, taking turns as above. Returns once the input ended and every lane call ran.
  void serve(const std::function<bool()>& read_one);

  // From inside `read_one`: the call goes into the lane. Blocks while the lane is full.
  void offer(Task task);

 private:
  void take_turns(const std::function<bool()>& read_one);

  const std::size_t max_in_flight_;
  std::mutex mutex_;
  std::condition_variable turn_;  // the reading is free, or the input ended
  std::condition_variable space_; // the lane can take a call
  bool reading_free_ = true;
  bool input_ended_ = false;
  bool busy_ = false;           // a thread is running the lane's calls
  std::optional<Task> claimed_; // the call the reading thread runs itself once its line is handled
  std::deque<Task> queue_;
};

} // namespace corvella::mcp::detail
