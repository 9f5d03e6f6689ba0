/*
 * Measures work by forking: the child runs it and sends its failure text through a pipe, while the
 * parent reads to the end, reaps the child and takes the peak from the rusage that wait4 fills. A
 * separate reader gets the same kind of figure for a process that is still running.
 */
#include "support/peak_memory.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <fstream>

namespace corvella::test {

ChildRun run_in_child(const std::function<std::string()>& work) {
  int channel[2];
  if (::pipe(channel) != 0) return ChildRun{"no pipe to the child", 0};
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(channel[0]);
    ::close(channel[1]);
    return ChildRun{"the child could not be started", 0};
  }
  if (child == 0) {
    ::close(channel[0]);
    std::string failure;
    try {
      failure = work();
    } catch (const std::exception& e) {
      failure = std::string("the work threw: ") + e.what();
    } catch (...) {
      failure = "the work threw";
    }
    std::size_t left = failure.size();
    const char* at = failure.data();
    // A pipe may accept only part of a long text, so the rest is sent in further rounds.
    while (left > 0) {
      const ssize_t written = ::write(channel[1], at, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;
      at += written;
      left -= static_cast<std::size_t>(written);
    }
    ::_exit(failure.empty() ? 0 : 1);
  }
  ::close(channel[1]);
  ChildRun run;
  char buffer[4096];
  // Drained before wait4, since a child blocked on a full pipe would never end. The read reports
  // the end only once no write end is open, so the parent has closed its own.
  for (;;) {
    const ssize_t got = ::read(channel[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    run.failure.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(channel[0]);
  int status = 0;
  rusage usage{};
  while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.peak_bytes = static_cast<std::size_t>(usage.ru_maxrss) * 1024; // reported in KiB
  // Covers a child killed before it could write. The status is the raw wait value: SIGKILL shows
  // as 9.
  if (run.failure.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    run.failure = "the child ended without reporting (status " + std::to_string(status) + ")";
  }
  return run;
}

std::size_t peak_resident_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // For "VmHWM: 1234 kB", stoull skips the blanks and stops at the unit, giving 1234 * 1024 =
    // 1263616.
    if (line.rfind("VmHWM:", 0) == 0) return static_cast<std::size_t>(std::stoull(line.substr(6))) * 1024;
  }
  return 0;
}

} // namespace corvella::test
