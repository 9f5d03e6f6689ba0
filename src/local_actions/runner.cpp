/*
 * Puts the guard in front of the shell and turns the way a run ended into texts. A script passes
 * through inspect and, if nothing is rejected, run_shell; either way the caller gets a RunResult,
 * which terminal_row reduces to a status and detail for the audit record.
 */
#include "local_actions/runner.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "local_actions/guard.hpp"
#include "local_actions/shell_process.hpp"
#include "util/overloaded.hpp"
#include "util/text.hpp"

namespace corvella::local_actions {

std::string RunError::display() const {
  return std::visit(
      Overloaded{
          [](const Refused& refused) {
            return fmt::format("the script was refused before running: {}", fmt::join(refused.reasons, "; "));
          },
          [](const CouldNotStart& start) { return fmt::format("the shell could not be started: {}", start.message); },
      },
      kind);
}

// Inspects the script on every call, whatever was checked during preparation, so a refusal returns
// before on_line or the token is used.
RunResult run(std::string_view script, const LineCallback& on_line, const CancellationToken& token) {
  if (auto rejections = inspect(script); !rejections.empty()) return fail(RunError::refused(reasons_of(rejections)));
  return run_shell(script, on_line, token);
}

Result<std::string, RunError> working_directory(const std::optional<std::string>& home) {
  // Trimming serves only the blank test; the value is returned untouched, surrounding spaces
  // included. An unset HOME and one of only white space fail alike.
  if (home && !trim_unicode(*home).empty()) return *home;
  return fail(
      RunError::could_not_start("HOME is not set, so there is no home directory to run in. Refusing rather "
                                "than running an approved script somewhere it was not meant to run."));
}

// A failed result is told apart by its error kind, a finished one by its flags, tested in an order
// that matters.
TerminalRow terminal_row(const RunResult& result) {
  if (!result) {
    return std::visit(Overloaded{
                          [](const RunError::CouldNotStart& start) {
                            return TerminalRow{"could_not_start", start.message};
                          },
                          [](const RunError::Refused& refused) {
                            return TerminalRow{"refused_at_execution", fmt::format("guard refused at execution: {}",
                                                                                   fmt::join(refused.reasons, "; "))};
                          },
                      },
                      result.error().kind);
  }
  const RunOutcome& outcome = result.value();
  // Cancellation is tested before success and exit code, so a stopped run that still reports exit
  // code 1 is "stopped", not "failed".
  if (outcome.cancelled && outcome.stop_confirmed) return {"stopped", std::nullopt};
  if (outcome.cancelled) {
    return {"stop_unconfirmed", "Stop was signalled; the process group could not be confirmed gone"};
  }
  if (outcome.succeeded) return {"completed", std::nullopt};
  // An exit status of 3 gives "failed" with "exit code 3"; without a status, a signal ended the
  // shell and the last line applies.
  if (outcome.exit_code) return {"failed", fmt::format("exit code {}", *outcome.exit_code)};
  return {"failed", "killed by a signal"};
}

} // namespace corvella::local_actions
