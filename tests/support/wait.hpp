#pragma once

// Waiting for a state instead of sleeping for it: a test polls the state it needs (a row in
// pg_stat_activity, a request the fake server saw, a thread parked in the kernel) until it holds or a
// deadline passes, so it neither races on a slow machine nor idles on a fast one.

#include <sys/types.h>

#include <chrono>
#include <thread>

namespace corvella::test {

// Polls `condition` until it holds (true) or `limit` has passed (false). The default limit is one a
// machine busy with a whole test run beside other builds meets: a condition that holds returns at
// once, so only a failing wait ever takes that long.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The kernel's id of the calling thread, for thread_is_blocked.
pid_t current_thread_id();

// Whether thread `tid` of this process is asleep in the kernel (state S: waiting on a descriptor, a
// condition or a lock), read from /proc/self/task/<tid>/stat. A thread that calls a blocking read and
// is seen in this state has reached the read, which a fixed pause could only hope for.
bool thread_is_blocked(pid_t tid);

} // namespace corvella::test
