// The runner with the real /bin/bash: what reaches the callback and the outcome, a stop that needs
// SIGKILL, processes that left the shell's group or session and still go with the stop, a process the
// stop cannot end, a large script that prints before the shell has read it all, and the refusals before
// anything starts. Tests wait for the lines they need (the callback cancels the token when it sees
// them); none sleeps.

#include <signal.h>
#include <sys/ptrace.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/process_probe.hpp"
#include "support/wait.hpp"

#include "local_actions/runner.hpp"
#include "local_actions/segments.hpp"
#include "local_actions/shell_process.hpp"

namespace corvella::local_actions {
namespace {

// Starts real shells and checks the lines handed to the callback as well as the final outcome.
// Scripts go through run, which asks the guard first, or straight to run_shell where they trap
// signals, leave the session or start the helper. In the tests that stop a running script, the
// callback waits for a line that proves the process exists and cancels the token there, so the
// stop never comes too early. The closing tests need no process: they check the choice of folder,
// the terminal row and the JSON.
struct Seen {
  std::mutex mutex;
  std::vector<Segment> lines;
};

// The callback refers to Seen, which must outlive the run. The line is copied because a
// string_view does not own its text. The tests read the lines without the lock, and do so after
// the run has returned.
LineCallback recorder(Seen& seen) {
  return [&seen](std::string_view line, bool overwrite) {
    std::lock_guard lock(seen.mutex);
    seen.lines.push_back({std::string(line), overwrite});
  };
}

using corvella::test::is_running;

TEST(Runner, SegmentsAndBareCarriageReturnsReachTheCallbackAndTheCollectedText) {
  Seen seen;
  auto result = run("echo -n -e 'a\\r\\nb\\n10%\\r20%\\r30%\\ndone'", recorder(seen), CancellationToken());
  ASSERT_TRUE(result) << result.error().display();
  // A carriage return followed by a line feed is one line end, so "a" is not an overwrite. The
  // bare ones after 10% and 20% are. "done" has no line end and is still delivered when the output
  // closes.
  const std::vector<Segment> expected = {{"a", false},  {"b", false},   {"10%", true},
                                         {"20%", true}, {"30%", false}, {"done", false}};
  EXPECT_EQ(seen.lines, expected);
  // The collected text ends each segment with a line feed, so overwritten progress lines are kept
  // and "done" gains an ending that the script did not print.
  EXPECT_EQ(result->stdout_text, "a\nb\n10%\n20%\n30%\ndone\n");
  EXPECT_EQ(result->stderr_text, "");
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_TRUE(result->succeeded);
  EXPECT_FALSE(result->cancelled);
  // True although nothing was stopped: the flag turns false just for a stop that could not be
  // confirmed.
  EXPECT_TRUE(result->stop_confirmed);
}

TEST(Runner, InvalidUtf8BecomesTheReplacementCharacter) {
  Seen seen;
  auto result = run("echo -e 'bad \\xff end'", recorder(seen), CancellationToken());
  ASSERT_TRUE(result);
  // The byte 0xFF is replaced by EF BF BD, which is U+FFFD in UTF-8. The callback gets the same
  // repaired text, so the two views of the output agree.
  EXPECT_EQ(result->stdout_text, "bad \xef\xbf\xbd end\n");
  EXPECT_EQ(seen.lines, (std::vector<Segment>{{"bad \xef\xbf\xbd end", false}}));
}

TEST(Runner, ANonZeroExitIsAnOutcomeNotAnError) {
  // A null callback is allowed; the output is then only collected.
  auto result = run("echo before\nexit 3\necho after", nullptr, CancellationToken());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exit_code, 3);
  EXPECT_FALSE(result->succeeded);
  EXPECT_FALSE(result->cancelled);
  EXPECT_EQ(result->stdout_text, "before\n");
}

TEST(Runner, StandardErrorIsCollectedApart) {
  // Without curl on the machine the test holds as well, since bash then complains on standard
  // error and exits with 127.
  auto result = run("curl --definitely-not-an-option", nullptr, CancellationToken());
  ASSERT_TRUE(result);
  EXPECT_NE(result->exit_code, 0);
  EXPECT_FALSE(result->stderr_text.empty());
}

TEST(Runner, AStopOfAShellThatIgnoresTermEndsInKillAndIsConfirmed) {
  CancellationToken token;
  Seen seen;
  // An ignored signal stays ignored in the programs a shell starts, so SIGTERM ends neither bash
  // nor its sleep. That leaves SIGKILL as the way out.
  auto result = run_shell(
      "trap '' TERM\necho ready\nsleep 60\necho never",
      [&](std::string_view line, bool overwrite) {
        recorder(seen)(line, overwrite);
        // Cancelling after recording makes sure that "ready" is in the list before the stop
        // begins.
        if (line == "ready") token.cancel();
      },
      token);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_TRUE(result->cancelled);
  EXPECT_TRUE(result->stop_confirmed);
  EXPECT_FALSE(result->succeeded);
  EXPECT_EQ(result->exit_code, std::nullopt); // SIGKILL ended it
  EXPECT_GE(result->duration_ms, 1000u);      // a second of grace after SIGTERM
  EXPECT_EQ(result->stdout_text, "ready\n");  // what was handed on before the stop is kept
}

// Scripts that leave a process running: a background child holding the output, and ones beyond the
// shell's process group. Each must end with the stop all the same.
struct Escapee {
  std::string name;
  std::string script;

  friend void PrintTo(const Escapee& e, std::ostream* out) { *out << e.name; }
};

class StopEndsEveryProcess : public ::testing::TestWithParam<Escapee> {};

TEST_P(StopEndsEveryProcess, NoProcessOfTheRunIsLeftAndTheStopIsConfirmed) {
  CancellationToken token;
  pid_t child = 0;
  auto result = run_shell(
      GetParam().script,
      [&](std::string_view line, bool) {
        if (line.starts_with("child ")) {
          // Six characters make up "child ", so "child 4711" gives 4711. Text that is no number
          // gives 0, which the check after the run rejects.
          child = std::atoi(std::string(line.substr(6)).c_str());
          token.cancel();
        }
      },
      token);
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_GT(child, 0);
  EXPECT_TRUE(result->cancelled);
  EXPECT_TRUE(result->stop_confirmed);
  EXPECT_FALSE(result->succeeded);
  // Asked once and without waiting, so the process must be gone by the time run_shell returns.
  EXPECT_FALSE(is_running(child));
}

// A signal to the shell's group reaches the plain background child and the subshell's orphan. It
// misses the job under set -m, which has its own group, and the two started through setsid, which
// have their own session. In the last row the inner quotes leave $! to the inner sh, so the pid
// printed is that of the sleep.
INSTANTIATE_TEST_SUITE_P(Runs, StopEndsEveryProcess,
                         ::testing::Values(Escapee{"BackgroundChildHoldingTheOutput", "sleep 60 &\necho \"child $!\""},
                                           Escapee{"JobControlGivesTheJobItsOwnGroup",
                                                   "set -m\nsleep 60 &\necho \"child $!\"\nwait"},
                                           Escapee{"NewSession", "setsid sleep 60 &\necho \"child $!\"\nwait"},
                                           Escapee{"OrphanOfASubshell", "( sleep 60 & echo \"child $!\" )\nsleep 60"},
                                           Escapee{"DaemonThatForksTwiceIntoASessionOfItsOwn",
                                                   "( setsid sh -c 'sleep 60 & echo \"child $!\"' & )\nsleep 60"}),
                         [](const ::testing::TestParamInfo<Escapee>& info) { return info.param.name; });

// "ready <pid>" of the helper that blocks SIGTERM.
pid_t ready_pid(std::string_view line) {
  // "ready 123" gives 123; a line without that prefix gives 0, which the callers take as not ready
  // yet.
  return line.starts_with("ready ") ? std::atoi(std::string(line.substr(6)).c_str()) : 0;
}

TEST(Runner, AProcessThatBlocksTermEndsWithTheKillAfterTheGrace) {
  CancellationToken token;
  pid_t helper = 0;
  // The helper's path is put in double quotes so that a blank in it does not split it into two
  // words.
  auto result = run_shell(
      fmt::format("\"{}\"", CORVELLA_TEST_TERM_BLOCKER),
      [&](std::string_view line, bool) {
        if ((helper = ready_pid(line)) > 0) token.cancel();
      },
      token);
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_GT(helper, 0);
  EXPECT_TRUE(result->cancelled);
  EXPECT_TRUE(result->stop_confirmed);
  // The helper lives through the SIGTERM, so the run has to last at least the second of grace
  // before the kill.
  EXPECT_GE(result->duration_ms, 1000u);
  EXPECT_FALSE(is_running(helper));
}

// The helper blocks SIGTERM, and this test holds it at its exit as its tracer, so that SIGKILL cannot
// end it either: a process of the run outlives the whole stop, which is then not confirmed.
TEST(Runner, AProcessThatOutlivesTheStopLeavesItUnconfirmedAndCounted) {
  CancellationToken token;
  pid_t helper = 0;
  int seize_error = 0;
  corvella::test::LogCapture log;
  auto result = run_shell(
      fmt::format("\"{}\"", CORVELLA_TEST_TERM_BLOCKER),
      [&](std::string_view line, bool) {
        if ((helper = ready_pid(line)) == 0) return;
        // Seizing comes before the cancel, or the stop could end the helper first. The thread that
        // seizes becomes the tracer and must also be the one that detaches, so this relies on the
        // callback running on the thread that called run_shell. The errno is saved at once, before
        // another call can change it.
        if (::ptrace(PTRACE_SEIZE, helper, nullptr, PTRACE_O_TRACEEXIT) != 0) seize_error = errno;
        token.cancel();
      },
      token);
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_GT(helper, 0);
  // Where tracing is not permitted, nothing holds the helper and the kill ends it, so the checks
  // below would not apply.
  if (seize_error == EPERM) GTEST_SKIP() << "this machine does not let the test trace the helper";
  ASSERT_EQ(seize_error, 0);
  EXPECT_TRUE(result->cancelled);
  EXPECT_FALSE(result->stop_confirmed);
  EXPECT_NE(log.text().find("the stop could not end 1 process(es) of the script"), std::string::npos) << log.text();
  EXPECT_TRUE(is_running(helper));
  ::ptrace(PTRACE_DETACH, helper, nullptr, nullptr);
  // Detaching lets the kill that was held back take effect. That happens a moment later, hence the
  // waiting check.
  EXPECT_TRUE(corvella::test::eventually([&] { return !is_running(helper); }));
}

// The survivor is the shell itself, held by this test as its tracer: it takes the SIGTERM as a stop of
// its own and the SIGKILL only up to its exit, so its exit status never comes while the test holds it.
// The run must end all the same, unconfirmed, rather than wait for that status.
TEST(Runner, AShellThatOutlivesTheStopEndsTheRunUnconfirmed) {
  CancellationToken token;
  pid_t shell = 0;
  int seize_error = 0;
  corvella::test::LogCapture log;
  // In bash $$ is the shell's own pid, so the process traced here is the one whose exit status the
  // runner waits for.
  auto result = run_shell(
      "echo \"ready $$\"\nsleep 60",
      [&](std::string_view line, bool) {
        if ((shell = ready_pid(line)) == 0) return;
        if (::ptrace(PTRACE_SEIZE, shell, nullptr, PTRACE_O_TRACEEXIT) != 0) seize_error = errno;
        token.cancel();
      },
      token);
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_GT(shell, 0);
  if (seize_error == EPERM) GTEST_SKIP() << "this machine does not let the test trace the shell";
  ASSERT_EQ(seize_error, 0);
  EXPECT_TRUE(result->cancelled);
  EXPECT_FALSE(result->stop_confirmed);
  // No status arrived, so there is no code to report. The outcome looks the same here as for a
  // shell ended by a signal; stop_confirmed tells them apart.
  EXPECT_EQ(result->exit_code, std::nullopt);
  EXPECT_NE(log.text().find("the shell's exit status did not arrive after the stop"), std::string::npos) << log.text();
  EXPECT_TRUE(is_running(shell));
  ::ptrace(PTRACE_DETACH, shell, nullptr, nullptr);
  EXPECT_TRUE(corvella::test::eventually([&] { return !is_running(shell); }));
}

TEST(Runner, ALargeScriptThatPrintsEarlyDoesNotHang) {
  std::string script;
  int lines = 0;
  // 200 KiB is well above the 64 KiB that a Linux pipe holds by default. If the runner wrote the
  // whole script before reading any output, both sides could fill up and wait for each other.
  while (script.size() < 200 * 1024)
    script += fmt::format("echo line {} of a script that prints as it goes\n", ++lines);
  CancellationToken token;
  std::size_t seen = 0;
  auto running = std::async(std::launch::async, [&] {
    return run(
        script, [&](std::string_view, bool) { ++seen; }, token);
  });
  if (running.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // The future of std::async waits for its task when destroyed. Without this cancel a hanging
    // run would keep the failed test from ending.
    token.cancel();
    FAIL() << "the run did not end";
  }
  auto result = running.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exit_code, 0);
  // One callback for each echo: none lost, none merged. The counter is read after the get, when
  // the run can no longer change it.
  EXPECT_EQ(seen, static_cast<std::size_t>(lines));
  // Dropping the five characters of "echo " from the last command leaves the line it prints.
  EXPECT_TRUE(
      result->stdout_text.ends_with(fmt::format("echo line {} of a script that prints as it goes\n", lines).substr(5)));
}

TEST(Runner, ATokenCancelledBeforeTheStartStillEndsInACancelledOutcome) {
  CancellationToken token;
  token.cancel();
  auto result = run("echo hi\nexit 0", nullptr, token);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->cancelled);
  // The script could reach its exit 0 before the stop, yet a cancelled run does not count as
  // succeeded. The exit code and the output depend on that race and are not checked.
  EXPECT_FALSE(result->succeeded);
  EXPECT_TRUE(result->stop_confirmed);
}

TEST(Runner, TheGuardRefusesBeforeAnythingStarts) {
  auto result = run("sudo ls\nrm -rf /tmp/nothing", nullptr, CancellationToken());
  ASSERT_FALSE(result);
  const auto& refused = std::get<RunError::Refused>(result.error().kind);
  // Both commands are reported, not just the first one that the guard meets.
  ASSERT_EQ(refused.reasons.size(), 2u);
  EXPECT_EQ(result.error().display(),
            fmt::format("the script was refused before running: {}; {}", refused.reasons[0], refused.reasons[1]));
}

class WithHome : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* home = std::getenv("HOME")) saved_ = home;
  }
  // The environment belongs to the whole process, so a changed HOME would reach the tests that run
  // later. A HOME that was unset at the start is unset again rather than left empty.
  void TearDown() override {
    if (saved_) {
      ::setenv("HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  std::optional<std::string> saved_;
};

TEST_F(WithHome, ABlankHomeIsRefusedAndAMissingFolderCannotStart) {
  ::setenv("HOME", "   ", 1);
  auto blank = run("echo hi", nullptr, CancellationToken());
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().display(),
            "the shell could not be started: HOME is not set, so there is no home directory to run in. Refusing rather "
            "than running an approved script somewhere it was not meant to run.");
  ::setenv("HOME", "/nonexistent/corvella-home", 1);
  auto missing = run("echo hi", nullptr, CancellationToken());
  ASSERT_FALSE(missing);
  // The path is not blank and passes the first check. The failure comes when the shell is started,
  // and the system's own text for it is handed on.
  EXPECT_EQ(missing.error().display(), "the shell could not be started: No such file or directory");
}

TEST_F(WithHome, TheScriptRunsInHomeWithTheMinimalEnvironment) {
  ::setenv("CORVELLA_SECRET_FOR_TEST", "leak", 1);
  auto result = run_shell("echo \"$PATH:$CORVELLA_SECRET_FOR_TEST:$HOME\"", nullptr, CancellationToken());
  ::unsetenv("CORVELLA_SECRET_FOR_TEST");
  ASSERT_TRUE(result);
  // The secret is set in the test's environment but expands to nothing in the script, so two
  // colons meet after /sbin. HOME is passed on, and saved_ has a value here because a run without
  // HOME would have been refused above.
  EXPECT_EQ(result->stdout_text, fmt::format("/usr/bin:/bin:/usr/sbin:/sbin::{}\n", *saved_));
}

TEST(WorkingDirectory, TakesHomeUnchangedUnlessBlank) {
  // The blank test looks at the whole value but trims nothing, so a path that begins with a blank
  // stays as it is.
  EXPECT_EQ(working_directory(std::string(" /home/x")).value(), " /home/x");
  EXPECT_FALSE(working_directory(std::nullopt));
  EXPECT_FALSE(working_directory(std::string("\t ")));
}

TEST(TerminalRow, NamesHowTheRunEnded) {
  auto outcome = [](bool cancelled, bool confirmed, bool succeeded, std::optional<int> code) {
    RunOutcome o;
    o.cancelled = cancelled;
    o.stop_confirmed = confirmed;
    o.succeeded = succeeded;
    o.exit_code = code;
    return RunResult(o);
  };
  // The stop is looked at before the exit code: a cancelled run with code 0 is "stopped", not
  // completed or failed.
  EXPECT_EQ(terminal_row(outcome(true, true, false, 0)), (TerminalRow{"stopped", std::nullopt}));
  EXPECT_EQ(terminal_row(outcome(true, false, false, std::nullopt)),
            (TerminalRow{"stop_unconfirmed", "Stop was signalled; the process group could not be confirmed gone"}));
  EXPECT_EQ(terminal_row(outcome(false, true, true, 0)), (TerminalRow{"completed", std::nullopt}));
  EXPECT_EQ(terminal_row(outcome(false, true, false, 2)), (TerminalRow{"failed", "exit code 2"}));
  // A run that was not cancelled and has no exit code was ended by a signal from elsewhere.
  EXPECT_EQ(terminal_row(outcome(false, true, false, std::nullopt)), (TerminalRow{"failed", "killed by a signal"}));
  EXPECT_EQ(terminal_row(RunResult(fail(RunError::could_not_start("boom")))), (TerminalRow{"could_not_start", "boom"}));
  // A guard refusal gets a status of its own, apart from a shell that could not start, and its
  // reasons are joined in one detail text.
  EXPECT_EQ(terminal_row(RunResult(fail(RunError::refused({"a", "b"})))),
            (TerminalRow{"refused_at_execution", "guard refused at execution: a; b"}));
}

TEST(RunOutcomeJson, KeysInOrderAndNullWithoutExitCode) {
  // A fresh outcome has no exit code and counts as confirmed, which shows in the text as null and
  // true. Comparing text also fixes the order of the keys.
  RunOutcome outcome;
  outcome.stdout_text = "x\n";
  outcome.duration_ms = 12;
  EXPECT_EQ(
      to_json_text(outcome.to_json()),
      R"({"exit_code":null,"succeeded":false,"stdout":"x\n","stderr":"","duration_ms":12,"stop_confirmed":true,"cancelled":false})");
}

} // namespace
} // namespace corvella::local_actions
