#pragma once

// The peak memory of a piece of work, measured in a child process of its own: the child is forked from
// the test, runs the work (starting any servers it needs itself) and ends; its peak resident size comes
// from the kernel's account of the child (wait4's rusage), so neither the test's earlier work nor its
// other threads are counted. Fork from a test that runs no threads of its own at that moment.
//
//   auto run = test::run_in_child([] { return std::string(); });  // "" when the work held
//   EXPECT_EQ(run.failure, "");
//   EXPECT_LT(run.peak_bytes, 64u << 20);

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace corvella::test {

struct ChildRun {
  // What the work reported as wrong ("" when it held), or why the child could not report.
  std::string failure;
  // The child's peak resident set size.
  std::size_t peak_bytes = 0;
};

// Runs `work` in a forked child; `work` answers "" when everything it checked held, else a text.
ChildRun run_in_child(const std::function<std::string()>& work);

// The peak resident set size of a running process (VmHWM), in bytes; 0 when it cannot be read.
std::size_t peak_resident_bytes(pid_t pid);

} // namespace corvella::test
