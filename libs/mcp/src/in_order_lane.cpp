/*
 * Runs tasks one at a time in the order offered while two threads alternate between reading and
 * running. The reading thread claims a task through offer and runs it after read_one returns; the
 * state they share is guarded by mutex_.
 */
#include "in_order_lane.hpp"

#include <algorithm>
#include <thread>

namespace corvella::mcp::detail {

InOrderLane::InOrderLane(std::size_t max_in_flight) : max_in_flight_(std::max<std::size_t>(1, max_in_flight)) {}

void InOrderLane::serve(const std::function<bool()>& read_one) {
  std::thread other([&] { take_turns(read_one); });
  take_turns(read_one);
  other.join();
}

void InOrderLane::offer(Task task) {
  std::unique_lock lock(mutex_);
  // The running call counts too: with a maximum of 4, three may queue.
  space_.wait(lock, [&] { return !busy_ || queue_.size() + 1 < max_in_flight_; });
  if (!busy_) {
    busy_ = true;
    claimed_ = std::move(task);
    return;
  }
  queue_.push_back(std::move(task));
}

void InOrderLane::take_turns(const std::function<bool()>& read_one) {
  std::unique_lock lock(mutex_);
  for (;;) {
    turn_.wait(lock, [&] { return reading_free_ || input_ended_; });
    if (input_ended_) return;
    reading_free_ = false;
    while (!claimed_) {
      lock.unlock();
      const bool more = read_one();
      lock.lock();
      if (!more) {
        input_ended_ = true;
        turn_.notify_all();
        return;
      }
    }
    Task task = std::move(*claimed_);
    claimed_.reset();
    reading_free_ = true;
    turn_.notify_one();
    // This thread runs the lane until it is empty; the other one reads meanwhile.
    for (;;) {
      lock.unlock();
      task();
      lock.lock();
      // Checked under the same lock that clears busy_, so an offer either joins a queue still
      // being drained or finds the lane idle.
      if (queue_.empty()) break;
      task = std::move(queue_.front());
      queue_.pop_front();
      space_.notify_one();
    }
    busy_ = false;
    space_.notify_one();
  }
}

} // namespace corvella::mcp::detail
