#pragma once

// A child process with pipes on its standard input and output (standard error is inherited), started
// with posix_spawn from an argument list (no shell) and an explicit environment.
//
// The child leads a process group of its own, and the group goes with it: once the child has ended
// (by itself, or terminated), whatever it left in the group is killed before the child is reaped. A
// grandchild that still holds the output pipe therefore neither keeps the session waiting for an end
// that never comes nor outlives the program.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "mcp/protocol.hpp"
#include "util/result.hpp"

namespace corvella::mcp {

struct ChildSpec {
  // A path, or a bare name looked up on PATH.
  std::string program;
  // The arguments after the program name.
  std::vector<std::string> arguments;
  // The child's environment: exactly these variables, or, with inherit_environment, the parent's
  // environment with these added or replaced.
  std::vector<std::pair<std::string, std::string>> environment;
  bool inherit_environment = false;
};

struct ChildExit {
  std::optional<int> code;   // the exit status when the child exited
  std::optional<int> signal; // the signal that ended it otherwise

  std::string describe() const;
};

class ChildProcess {
 public:
  static Result<std::unique_ptr<ChildProcess>, McpError> spawn(const ChildSpec& spec);
  // Closes the child's input, gives it a moment to end, then kills it and its group; never leaves a
  // zombie.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Our ends of the pipes: write to the child's standard input, read its standard output.
  int input_fd() const { return input_fd_; }
  int output_fd() const { return output_fd_; }

  void close_input();
  // The exit once the child has ended (its group then killed); nothing while it runs.
  std::optional<ChildExit> try_wait();
  // Waits up to `timeout` for the child to end.
  std::optional<ChildExit> wait_for(std::chrono::milliseconds timeout);
  // Closes the input, waits up to `grace`, then kills the child and its group and reaps the child.
  ChildExit terminate(std::chrono::milliseconds grace);

 private:
  ChildProcess(pid_t pid, int input_fd, int output_fd) : pid_(pid), input_fd_(input_fd), output_fd_(output_fd) {}
  // Watches for the child's end, so that its group is ended even when no one asks.
  void watch();
  // Kills the group and reaps the child, which has ended. Called with mutex_ held.
  void collect_ended();

  std::mutex mutex_;
  pid_t pid_;
  int input_fd_;
  int output_fd_;
  std::optional<ChildExit> exit_;
  int stop_watching_ = -1; // eventfd that ends the watcher
  std::thread watcher_;
};

} // namespace corvella::mcp
