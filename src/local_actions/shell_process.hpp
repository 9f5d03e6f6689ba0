#pragma once

// The process half of the runner: starting the shell, feeding it, reading it, stopping every process
// of the run. It does not consult the guard; only run() (runner.hpp) calls it after the guard passed,
// and the tests, which need scripts the guard would refuse (a trap, a background child) to prove the
// stop.
//
// Each run has a keeper: a small process forked from this one that is the subreaper of the run
// (PR_SET_CHILD_SUBREAPER) and the parent of "/bin/bash -s", which leads a process group of its own.
// A process the script starts stays below the keeper even when it leaves the shell's group or session
// (`set -m`, `setsid`, a daemon that forks twice), so a stop finds and ends every one of them: SIGTERM
// to all, a second of grace, SIGKILL to all that are left, another second. Each signal goes through a
// pidfd checked against the process's start time, so a number another process took meanwhile is never
// signalled. The stop is confirmed only when no process of the run is left and the shell's exit status
// arrived (within two seconds after the stop: the run never waits without end for a shell the stop
// could not end); otherwise the log names how many processes are left, or that the shell's status did
// not come.

#include <sys/types.h>

#include <optional>
#include <string_view>

#include "local_actions/runner.hpp"

namespace corvella::local_actions {

// Steps 2 to 10 of a run: everything after the guard.
RunResult run_shell(std::string_view script, const LineCallback& on_line, const CancellationToken& token);

} // namespace corvella::local_actions
