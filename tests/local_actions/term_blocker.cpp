// A program that ignores a polite stop: it blocks SIGTERM, prints "ready <pid>" and waits for good.
// The runner's tests use it as a process of a run that outlives the stop's grace time.

#include <signal.h>
#include <unistd.h>

#include <cstdio>

int main() {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, nullptr);
  std::printf("ready %d\n", static_cast<int>(::getpid()));
  std::fflush(stdout);
  for (;;) ::pause();
}
