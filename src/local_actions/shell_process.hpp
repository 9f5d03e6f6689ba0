#pragma once

// The process half of the runner: starting the shell, feeding it, reading it, stopping its process
// group. It does not consult the guard; only run() (runner.hpp) calls it after the guard passed, and the
// tests, which need scripts the guard would refuse (a trap, a background child) to prove the stop.

#include <sys/types.h>

#include <optional>
#include <string_view>

#include "local_actions/runner.hpp"

namespace corvella::local_actions {

// Steps 2 to 10 of a run: everything after the guard.
RunResult run_shell(std::string_view script, const LineCallback& on_line, const CancellationToken& token);

// Ends the process group led by `leader`: SIGTERM, up to 20 probes 50 ms apart, then SIGKILL and up to
// 20 more. The leader's exit status is collected into `leader_status` on the way when it has ended.
// True when the group was confirmed gone: no member left, or only members that have already exited
// and wait to be collected by their parent.
bool stop_process_group(pid_t leader, std::optional<int>& leader_status);

} // namespace corvella::local_actions
