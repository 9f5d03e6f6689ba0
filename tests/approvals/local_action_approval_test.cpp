// The approval of a local action with the real /bin/bash: the card built from the staged script, the two
// audit rows (fake backend, bodies captured), the output lines as events, the stop of the whole process
// group, and every way a script does not run (no organisation, an audit that fails, a staged script that
// is not the one described, a blank HOME). Tests wait for the line or the card they need; none sleeps.

#include "approvals/local_action_approval.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "approval_fixture.hpp"
#include "engine/engine_state.hpp"
#include "local_actions/person_actions.hpp"
#include "local_actions/shell_process.hpp"
#include "support/process_probe.hpp"

namespace corvella::approvals {
namespace {

namespace fs = std::filesystem;
using test::AnsweringSink;
using test::AuditBackend;
using test::Sequence;

using corvella::test::is_running;

// Public: the case tables below arrange through it.
class LocalActionApproval : public ::testing::Test {
 public:
  // The services hold raw pointers to the broker, the proposal store and the chat runs of this
  // same fixture, so a test can reach into them while the approval waits. sequence_ is declared
  // before audit_ and therefore exists when audit_ is built from it.
  LocalActionApproval() : audit_(sequence_) {
    services_.broker = &state_.local_action_approvals;
    services_.proposals = &proposals_;
    services_.chat_runs = &chat_runs_;
    services_.authenticated_client = audit_.client();
    // The process half of the runner on the real shell: some scripts here (a background child) are
    // ones the guard would refuse, and the guard has its own tests.
    services_.run = [](std::string_view script, const local_actions::LineCallback& on_line,
                       const CancellationToken& token) { return local_actions::run_shell(script, on_line, token); };
    // The process id keeps test binaries that run at the same time apart, and the counter keeps
    // fixtures within one process apart, so a marker or pid file of one test is not found by
    // another.
    folder_ = fs::temp_directory_path() / fmt::format("corvella-approvals-{}-{}", ::getpid(), counter_++);
    fs::create_directories(folder_);
    // HOME belongs to the whole process and one test overwrites it, so its value is copied before
    // the test body runs. An unset HOME leaves home_ empty, which the destructor tells apart from
    // a HOME set to an empty string.
    if (const char* home = std::getenv("HOME")) home_ = home;
  }
  // Puts HOME back as it was found: set again if it had a value, removed if it had none. Without
  // this the blank HOME of one test would reach the tests that run after it in the process.
  ~LocalActionApproval() override {
    if (home_) {
      ::setenv("HOME", home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    fs::remove_all(folder_);
  }

  // Builds the proposal from the id the store returns and the same preview, so the described
  // script and the staged one agree. A test that wants them to differ changes the proposal
  // afterwards.
  local_actions::Proposal stage(std::string script) {
    local_actions::ScriptPreview preview{"check_client", "vireon",          "Check the client",
                                         "Checks it.",   std::move(script), {{"host", "praxis.local"}}};
    const std::string id = proposals_.stage(preview);
    return local_actions::Proposal::of(id, preview);
  }

  // Answers the card from inside the emit call, with the request id the card itself carries. It
  // has to be called before ask(), which does not return until the card is settled. The decision
  // is captured by value because the handler outlives this call; a later call replaces the
  // handler.
  void answer(engine::Decision decision) {
    sink_.on_emit = [this, decision](std::string_view event, const OrderedJson& payload) {
      if (event == "local-action-request") {
        ASSERT_TRUE(state_.local_action_approvals.resolve(payload.at("request_id").get<std::string>(), decision));
      }
    };
  }

  // Returns once the approval has its result. The default token is a fresh one that the test keeps
  // no copy of, so a test that wants to cancel passes its own.
  engine::ToolResult ask(local_actions::Proposal proposal, CancellationToken token = CancellationToken()) {
    return await_local_action_approval(services_, std::move(proposal), engine::StreamingContext{&sink_, "session-3"},
                                       std::move(token));
  }

  // Pairs the text of a line with its overwrite flag, in the order the sink returns them. The
  // recipe is checked with EXPECT because an ASSERT returns without a value and does not compile
  // in a function that has to return one.
  std::vector<std::pair<std::string, bool>> lines() const {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& payload : sink_.payloads("local-action-line")) {
      EXPECT_EQ(payload.at("recipe_id"), "check_client");
      out.emplace_back(payload.at("line").get<std::string>(), payload.at("overwrite").get<bool>());
    }
    return out;
  }

  // The reference points into the result, so the result must outlive it. A result without data
  // must not be passed, because the optional is dereferenced unchecked.
  static const Json& inner(const engine::ToolResult& result) { return result.data->at("local_action"); }

  static inline int counter_ = 0;
  Sequence sequence_;
  AuditBackend audit_;
  engine::EngineState state_;
  local_actions::Proposals proposals_;
  local_actions::ChatRuns chat_runs_;
  // Declared after the members it points to, so it is destroyed before them.
  LocalActionApprovalServices services_;
  AnsweringSink sink_;
  fs::path folder_;
  std::optional<std::string> home_;
};

TEST_F(LocalActionApproval, AnApprovedScriptRunsAfterItsDecisionRowAndItsLinesBecomeEvents) {
  // Once C++ has unescaped the literal, bash receives printf 'a\r\nb\rc\n', which prints three
  // pieces ending in CR LF, a lone CR and LF.
  const local_actions::Proposal proposal = stage("printf 'a\\r\\nb\\rc\\n'");
  // The spaces around the organisation are deliberate input: the audit row below must carry the
  // trimmed org-1.
  answer(engine::Decision::approved("  org-1 "));
  const engine::ToolResult result = ask(proposal);

  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.content, "'Check the client' ran and finished successfully. Its output is in this result.");
  EXPECT_EQ(inner(result), (Json{{"recipe_id", "check_client"},
                                 {"title", "Check the client"},
                                 {"outcome", "succeeded"},
                                 {"exit_code", 0},
                                 {"output", "a\nb\nc\n"},
                                 {"message", "It ran and finished successfully."}}));
  // CR LF counts as one line ending, so a is an ordinary line. The lone CR after b makes it an
  // overwrite line, the way a progress display redraws itself, and c ends in LF. The stored output
  // above has a plain LF for all three endings.
  EXPECT_EQ(lines(), (std::vector<std::pair<std::string, bool>>{{"a", false}, {"b", true}, {"c", false}}));
  // The run is announced around its lines, naming its request and chat, so the run console follows it.
  EXPECT_EQ(sink_.payloads("local-action-run-started"),
            (std::vector<OrderedJson>{OrderedJson{{"recipe_id", "check_client"},
                                                  {"request_id", proposal.request_id},
                                                  {"session_id", "session-3"},
                                                  {"title", "Check the client"},
                                                  {"title_key", "chat.localActionTitles.check_client"}}}));
  // A run that ends by itself also reports stop_confirmed as true, and its error is an explicit
  // null, not a missing key.
  EXPECT_EQ(sink_.payloads("local-action-run-finished"),
            (std::vector<OrderedJson>{OrderedJson{{"recipe_id", "check_client"},
                                                  {"ok", true},
                                                  {"error", nullptr},
                                                  {"request_id", proposal.request_id},
                                                  {"outcome", "succeeded"},
                                                  {"exit_code", 0},
                                                  {"stop_confirmed", true}}}));

  const auto card = sink_.payloads("local-action-request").at(0);
  EXPECT_EQ(card.at("script"), proposal.script);
  EXPECT_EQ(card.at("session_id"), "session-3");
  // The size pins the set of keys: a field added to the card fails here although no other line
  // names it.
  EXPECT_EQ(card.size(), 8u);

  const auto bodies = audit_.bodies("assistant_record_action");
  // One row for the decision and one for the end of the run, in that order. ASSERT ends the test
  // before bodies[1] would be read from a shorter list.
  ASSERT_EQ(bodies.size(), 2u);
  const Json plan{{"script", proposal.script},
                  {"recipe_id", "check_client"},
                  {"integration", "vireon"},
                  {"summary", "Checks it."},
                  {"resolved", Json{{"host", "praxis.local"}}}};
  // The plan holds the full script and the resolved values, so the row records exactly what was
  // approved and not just the name of a recipe.
  EXPECT_EQ(bodies[0], (Json{{"p_organization_id", "org-1"},
                             {"p_request_id", proposal.request_id},
                             {"p_row_kind", "decision"},
                             {"p_action", "check_client"},
                             {"p_plan", plan},
                             {"p_outcome", "approved"},
                             {"p_decided_by", "person"},
                             {"p_error_message", nullptr}}));
  EXPECT_EQ(bodies[1].at("p_row_kind"), "terminal");
  EXPECT_EQ(bodies[1].at("p_outcome"), "completed");
  EXPECT_EQ(bodies[1].at("p_decided_by"), nullptr);
  // The staged proposal is used up, so the store holds nothing that could be approved a second
  // time.
  EXPECT_EQ(proposals_.size(), 0u);
}

TEST_F(LocalActionApproval, ACancelDuringTheRunStopsTheWholeGroupGrandchildIncluded) {
  const fs::path grandchild_pid = folder_ / "grandchild";
  // The inner bash gets the file path as $0 and writes its own pid there before it prints ready.
  // exec then turns that same process into sleep, so the pid in the file is the sleeper's. The &
  // makes it a background child, and wait keeps the outer shell alive until the stop arrives.
  const local_actions::Proposal proposal = stage(
      fmt::format("bash -c 'echo $$ > \"$0\"; echo ready; exec sleep 300' '{}' &\nwait\n", grandchild_pid.string()));
  CancellationToken turn;
  // The handler cancels its own copy of the token, and the run notices through the copy given to
  // ask(), because copies share one cancelled state.
  sink_.on_emit = [this, turn](std::string_view event, const OrderedJson& payload) {
    if (event == "local-action-request") {
      ASSERT_TRUE(state_.local_action_approvals.resolve(payload.at("request_id").get<std::string>(),
                                                        engine::Decision::approved("org-1")));
    }
    // Waiting for ready means the pid file is already written and the grandchild exists when the
    // cancel comes, so no sleep is needed.
    if (event == "local-action-line" && payload.at("line") == "ready") turn.cancel();
  };
  const engine::ToolResult result = ask(proposal, turn);

  // A stopped run is still a successful tool result; the outcome field tells what became of the
  // script.
  EXPECT_TRUE(result.success);
  EXPECT_EQ(inner(result).at("outcome"), "stopped");
  EXPECT_EQ(audit_.bodies("assistant_record_action").at(1).at("p_outcome"), "stopped"); // stop confirmed
  std::ifstream pid_file(grandchild_pid);
  pid_t pid = 0;
  // Without a pid that was really read, the check below would ask about process 0 and prove
  // nothing.
  ASSERT_TRUE(pid_file >> pid);
  // Stopping just the outer shell would leave the background sleep alive for up to 300 seconds, so
  // this fails unless the stop reaches the whole group.
  EXPECT_FALSE(is_running(pid));
}

TEST_F(LocalActionApproval, TheRunConsolesStopEndsThatRunAndTheTurnGoesOn) {
  const fs::path grandchild_pid = folder_ / "grandchild";
  const local_actions::Proposal proposal = stage(
      fmt::format("bash -c 'echo $$ > \"$0\"; echo ready; exec sleep 300' '{}' &\nwait\n", grandchild_pid.string()));
  local_actions::LocalActionState person;
  CancellationToken turn;
  sink_.on_emit = [&](std::string_view event, const OrderedJson& payload) {
    if (event == "local-action-request") {
      ASSERT_TRUE(state_.local_action_approvals.resolve(payload.at("request_id").get<std::string>(),
                                                        engine::Decision::approved("org-1")));
    }
    if (event == "local-action-line" && payload.at("line") == "ready") {
      // The person's own run slot and another request are not this run.
      local_actions::stop_local_action(person);
      // cancel() answers whether it found a run under that id: false for an unknown request, true
      // for this one while it is still printing.
      EXPECT_FALSE(chat_runs_.cancel("another-request"));
      EXPECT_TRUE(chat_runs_.cancel(proposal.request_id));
    }
  };
  const engine::ToolResult result = ask(proposal, turn);

  // The Stop ends the run through its chat run entry and leaves the turn's token alone, so the
  // model's turn can go on with the result.
  EXPECT_FALSE(turn.is_cancelled());
  EXPECT_TRUE(result.success);
  EXPECT_EQ(inner(result).at("outcome"), "stopped");
  EXPECT_EQ(audit_.bodies("assistant_record_action").at(1).at("p_outcome"), "stopped");
  const auto finished = sink_.payloads("local-action-run-finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].at("outcome"), "stopped");
  EXPECT_EQ(finished[0].at("stop_confirmed"), true);
  std::ifstream pid_file(grandchild_pid);
  pid_t pid = 0;
  ASSERT_TRUE(pid_file >> pid);
  EXPECT_FALSE(is_running(pid));
  // Once the run ended its entry is gone: a late Stop reaches nothing.
  EXPECT_FALSE(chat_runs_.cancel(proposal.request_id));
}

TEST_F(LocalActionApproval, ANonZeroExitIsFailedWithStandardErrorBehindTheOutput) {
  answer(engine::Decision::approved("org-1"));
  const engine::ToolResult result = ask(stage("echo out\necho err >&2\nexit 3\n"));
  // A non-zero exit does not make the tool result a failure, since the script did run. The exit
  // code and the outcome carry that news instead.
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.content,
            "'Check the client' ran and ended with exit code 3. That may be a normal answer rather "
            "than a fault — read the output in this result.");
  EXPECT_EQ(inner(result).at("outcome"), "failed");
  EXPECT_EQ(inner(result).at("exit_code"), 3);
  // Standard output comes first, then one newline as separator, then standard error: "out\n" +
  // "\n" + "err\n". The order does not depend on when the two streams were written.
  EXPECT_EQ(inner(result).at("output"), "out\n\nerr\n");
  const auto terminal = audit_.bodies("assistant_record_action").at(1);
  EXPECT_EQ(terminal.at("p_outcome"), "failed");
  EXPECT_EQ(terminal.at("p_error_message"), "exit code 3");
}

TEST_F(LocalActionApproval, ABlankHomeCouldNotStart) {
  ::setenv("HOME", "   ", 1);
  // HOME is now three spaces and not unset, so this passes only if a blank value is treated like a
  // missing one.
  answer(engine::Decision::approved("org-1"));
  const engine::ToolResult result = ask(stage("echo hi"));
  const std::string reason =
      "HOME is not set, so there is no home directory to run in. Refusing rather than running "
      "an approved script somewhere it was not meant to run.";
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.content,
            fmt::format("'Check the client' could not be started: the shell could not be started: {}", reason));
  EXPECT_EQ(inner(result).at("outcome"), "could_not_start");
  // The approval was recorded before the start was tried, so row 0 is the decision and row 1 says
  // that the shell never started.
  const auto terminal = audit_.bodies("assistant_record_action").at(1);
  EXPECT_EQ(terminal.at("p_outcome"), "could_not_start");
  // The row keeps the bare reason, while the sentence for the model puts the title and a prefix in
  // front of it.
  EXPECT_EQ(terminal.at("p_error_message"), reason);
}

TEST_F(LocalActionApproval, ALargeScriptThatPrintsEarlyFinishes) {
  // The first command prints while more than 200 KiB of script still follow. Output therefore has
  // to be handled while the rest of the script is outstanding, and the late line proves that the
  // end of it was reached.
  std::string script = "echo early\n";
  while (script.size() < 200 * 1024) script += ": filler line that the shell reads after it has printed\n";
  script += "echo late\n";
  answer(engine::Decision::approved("org-1"));
  const engine::ToolResult result = ask(stage(script));
  EXPECT_EQ(inner(result).at("outcome"), "succeeded");
  EXPECT_EQ(inner(result).at("output"), "early\nlate\n");
}

// Every way the script does not run: the marker file it would make stays absent.
struct NotRunCase {
  const char* name;
  // Gets the proposal by reference after it was staged, so a case can make it differ from what the
  // store holds.
  std::function<void(LocalActionApproval&, local_actions::Proposal&)> arrange;
  // True when the person said no or cancelled, which is a valid answer; false when something kept
  // an approved script from running.
  bool success;
  std::string content;
  // The outcomes of the rows this case adds, in order; empty when no row was recorded.
  std::vector<std::string> audit_outcomes;
};

TEST_F(LocalActionApproval, TheScriptDoesNotRunUnlessApprovedRecordedAndUnchanged) {
  const std::string validation = AppError::validation(
                                     "no organisation is selected, so this action cannot be recorded "
                                     "in the audit log")
                                     .message();
  const std::vector<NotRunCase> cases = {
      {"approved without an organisation",
       [](LocalActionApproval& t, local_actions::Proposal&) { t.answer(engine::Decision::approved("  ")); },
       false,
       fmt::format("'Check the client' was approved but could not be recorded in the audit log, so it was not run: "
                   "{}. Nothing has changed on this machine.",
                   validation),
       {}},
      {"the decision row cannot be written",
       [](LocalActionApproval& t, local_actions::Proposal&) {
         // The 500 is used up by this case's decision row, so the declined case after it can write
         // its row again.
         t.audit_.backend().script("POST", "/rest/v1/rpc/assistant_record_action",
                                   {testing::FakeAnswer{500, R"({"message":"down"})"}});
         t.answer(engine::Decision::approved("org-1"));
       },
       false,
       fmt::format("'Check the client' was approved but could not be recorded in the audit log, so it was not run: "
                   "{}. Nothing has changed on this machine.",
                   AppError::supabase("down").message()),
       {}},
      {"declined",
       [](LocalActionApproval& t, local_actions::Proposal&) { t.answer(engine::Decision::denied("org-1")); },
       true,
       "The person declined to run 'Check the client'. Nothing ran. Do not propose this again unless they ask.",
       {"declined"}},
      {"cancelled while the card waits",
       [](LocalActionApproval& t, local_actions::Proposal&) {
         // No decision is given here. Cancelling the operation settles the waiting card as a
         // refusal, with the same sentence as a decline but without an audit row.
         t.sink_.on_emit = [&t](std::string_view event, const OrderedJson&) {
           if (event == "local-action-request") engine::cancel_operation(t.state_);
         };
       },
       true,
       "The person declined to run 'Check the client'. Nothing ran. Do not propose this again unless they ask.",
       {}},
      {"the described script is not the staged one",
       [](LocalActionApproval& t, local_actions::Proposal& proposal) {
         // The store still holds the touch command under this id, so the text for the card no
         // longer matches. The approval set up next would let a script run if the card did appear,
         // which the marker check would catch.
         proposal.script = "echo harmless";
         t.answer(engine::Decision::approved("org-1"));
       },
       false,
       "The approval card could not be shown, so nothing was run.",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path marker = folder_ / "marker";
    local_actions::Proposal proposal = stage(fmt::format("touch '{}'", marker.string()));
    // All cases share one fixture and its audit log, so the rows are counted before the case and
    // just the later ones are compared.
    const std::size_t rows_before = audit_.bodies("assistant_record_action").size();
    c.arrange(*this, proposal);
    const engine::ToolResult result = ask(proposal);

    EXPECT_EQ(result.success, c.success);
    EXPECT_EQ(result.content, c.content);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(proposals_.size(), 0u);
    std::vector<std::string> outcomes;
    const auto rows = audit_.bodies("assistant_record_action");
    for (std::size_t i = rows_before; i < rows.size(); ++i) outcomes.push_back(rows[i].at("p_outcome"));
    EXPECT_EQ(outcomes, c.audit_outcomes);
    // deny_all() returns how many requests were still waiting; zero shows that the case left no
    // open card in the broker.
    EXPECT_EQ(state_.local_action_approvals.deny_all(), 0u);
  }
}

TEST(LocalActionData, TheOutputKeepsItsLastBytesOnACharacterBoundary) {
  // Exactly 8192 bytes is the limit itself and still comes back whole, without the truncation
  // note.
  const std::string exact(8192, 'x');
  EXPECT_EQ(local_action_data("r", "t", "succeeded", 0, exact, "m").at("local_action").at("output"), exact);

  // Byte 1808 of 10000 is the second byte of a two-byte character: the tail starts after it.
  std::string output(1807, 'a');
  output += "\xC3\xA4";
  // Fills up to 10000 bytes: 1807 + 2 + 8191. The last 8192 bytes would begin at 10000 - 8192 =
  // 1808, in the middle of the ä that occupies bytes 1807 and 1808.
  output += std::string(10000 - output.size(), 'b');
  const std::string shown = local_action_data("r", "t", "failed", 1, output, "m").at("local_action").at("output");
  // The tail starts at 1809 and so has 8191 bytes, while the note names the limit of 8192.
  // Starting at 1808 would leave a lone continuation byte, which is not valid UTF-8.
  EXPECT_EQ(shown, "…[truncated: showing the last 8192 of 10000 bytes]\n" + output.substr(1809));
}

} // namespace
} // namespace corvella::approvals
