#pragma once

// The local-action runner: runs one approved script and supervises it until it ends.
//
//   auto result = local_actions::run(script, [&](std::string_view line, bool overwrite) { ... }, token);
//
// run() checks the script with the guard once more, starts "/bin/bash -s" in a process group of its own
// in the person's home folder, with a minimal environment (HOME, USER, LANG, and PATH set to the system
// folders), writes the script to the shell's standard input while it reads both output streams, hands
// every output segment to the callback as soon as it is complete, and stops the whole process group when
// the token is cancelled. It blocks the calling thread until the shell is gone and answers a RunOutcome,
// or a RunError when the shell never ran. It holds no process-wide state: the run command and the
// engine's approval step each bring their own token and callback, and runs may overlap.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/cancellation.hpp"
#include "util/json.hpp"
#include "util/record.hpp"
#include "util/result.hpp"

namespace corvella::local_actions {

// The result of a run whose shell was started.
struct RunOutcome {
  // The shell's exit status when it exited by itself; none when a signal ended it.
  std::optional<std::int32_t> exit_code;
  // Not cancelled, exited by itself, status 0.
  bool succeeded = false;
  // Every segment read from the stream, each followed by one line feed, in reading order.
  std::string stdout_text;
  std::string stderr_text;
  // Whole milliseconds from just before the shell started until its exit status was collected.
  std::uint64_t duration_ms = 0;
  // False only when a stop could not confirm that every process of the run is gone.
  bool stop_confirmed = true;
  bool cancelled = false;

  // Keys "exit_code" (null when none), "succeeded", "stdout", "stderr", "duration_ms",
  // "stop_confirmed", "cancelled", in this order.
  static constexpr auto json_fields() {
    using R = RunOutcome;
    return record::describe<R>(
        "RunOutcome", Wording::Named, record::nullable("exit_code", &R::exit_code),
        record::required("succeeded", &R::succeeded), record::required("stdout", &R::stdout_text),
        record::required("stderr", &R::stderr_text), record::required("duration_ms", &R::duration_ms),
        record::required("stop_confirmed", &R::stop_confirmed), record::required("cancelled", &R::cancelled));
  }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const RunOutcome&) const = default;
};

// Why a run produced no outcome.
struct RunError {
  // The guard's reasons; the shell was never started.
  struct Refused {
    std::vector<std::string> reasons;
    bool operator==(const Refused&) const = default;
  };
  // The shell could not be started, fed or waited for (or HOME names no folder to run in).
  struct CouldNotStart {
    std::string message;
    bool operator==(const CouldNotStart&) const = default;
  };
  std::variant<Refused, CouldNotStart> kind;

  static RunError refused(std::vector<std::string> reasons) { return {Refused{std::move(reasons)}}; }
  static RunError could_not_start(std::string message) { return {CouldNotStart{std::move(message)}}; }

  // "the script was refused before running: {}" (reasons joined by "; ") or "the shell could not be
  // started: {}".
  std::string display() const;
  bool operator==(const RunError&) const = default;
};

using RunResult = Result<RunOutcome, RunError>;

// Called once per output segment, on the runner's thread, in the order segments are handled; must not
// block.
using LineCallback = std::function<void(std::string_view line, bool overwrite)>;

RunResult run(std::string_view script, const LineCallback& on_line, const CancellationToken& token);

// The folder to run in: HOME as given when it holds anything besides white space, else CouldNotStart
// "HOME is not set, ...". Does not check that the folder exists.
Result<std::string, RunError> working_directory(const std::optional<std::string>& home);

// The final status of a local action's audit record, and its detail.
struct TerminalRow {
  std::string status;
  std::optional<std::string> detail;
  bool operator==(const TerminalRow&) const = default;
};

// stopped / stop_unconfirmed / completed / failed (exit code or signal) / could_not_start /
// refused_at_execution.
TerminalRow terminal_row(const RunResult& result);

} // namespace corvella::local_actions
