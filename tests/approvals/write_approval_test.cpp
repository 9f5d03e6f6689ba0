// The approval of a practice-database write, against the fake backend (audit bodies captured) and a
// recording tool: what the card shows, the order audit-then-call, what the approved call carries, and
// every way nothing is written (audit refused, time-out, withdrawal, another practice, a denial).

#include "approvals/write_approval.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "approval_fixture.hpp"
#include "engine/engine_state.hpp"

namespace corvella::approvals {
namespace {

using test::AnsweringSink;
using test::AuditBackend;
using test::kTarget;
using test::RecordingTool;
using test::Sequence;

// The practice that is active by default and that kTarget leads to. kOther differs from it in the
// first two values and shares the third, so a comparison of the last value alone would not notice
// a switch.
const engine::WriteExpectation kShown{"K-1001", "db.praxis.local", "vireon"};
const engine::WriteExpectation kOther{"K-2002", "db.other.local", "vireon"};

// One row created and two skipped: the counts differ, so an audit body that swapped them would
// fail. The value stays apart from the SQL as the parameter for $1, and both must arrive in the
// audit row that way.
engine::WriteProposal planned_write() {
  engine::WriteProposal proposal;
  proposal.statements = {{"INSERT INTO terminart (name) VALUES ($1)", {"Kontrolle"}}};
  proposal.created = 1;
  proposal.skipped = 2;
  proposal.target = kTarget;
  return proposal;
}

const Json kStrippedInput = Json{{"items", Json::array({Json{{"name", "Kontrolle"}}})}};

// Public: the case tables below arrange through it.
class WriteApproval : public ::testing::Test {
 public:
  // The audit backend and the tool write to the same Sequence, which is what lets a test compare
  // the order of an audit row and a tool call. Approved calls go through a real registry to the
  // recording tool.
  WriteApproval() : audit_(sequence_), tool_(std::make_shared<RecordingTool>(sequence_)) {
    registry_.register_tool(tool_);
    services_.broker = &state_.write_approvals;
    services_.authenticated_client = audit_.client();
    services_.execute_approved = [this](std::string_view operation, Json input, engine::WriteExpectation approval) {
      return registry_.execute_approved(operation, std::move(input), std::move(approval));
    };
    // Asked for the practice that is active at the moment of the call, not a stored copy, so a
    // switch made while the card is open is seen. The lock pairs with the one in set_active().
    services_.active_expectation = [this] {
      std::lock_guard lock(mutex_);
      return active_;
    };
    // Stays at kTarget whatever set_active() does; it supplies the practice for a proposal that
    // names none.
    services_.active_target = [] { return std::optional<engine::WriteTarget>(kTarget); };
  }

  void set_active(std::optional<engine::WriteExpectation> practice) {
    std::lock_guard lock(mutex_);
    active_ = std::move(practice);
  }

  // Answers the card, as the person would, once it is up.
  void answer_with(std::function<void(const std::string& request_id)> answer) {
    // Other events pass through unanswered. The answer runs inside the emit call, so whatever it
    // changes is in place before the approval goes on.
    sink_.on_emit = [answer = std::move(answer)](std::string_view event, const OrderedJson& payload) {
      if (event == "vireon-write-approval-request") answer(payload.at("request_id").get<std::string>());
    };
  }

  // The rehearsal result and the input are the same for all tests; just the proposal varies. A
  // test that expects a card must call answer_with() first, or the approval waits for its
  // time-out.
  engine::ToolResult ask(engine::WriteProposal proposal = planned_write()) {
    const engine::ToolResult rehearsal{true, R"({"dry_run":true})", std::nullopt};
    return await_write_approval(services_, "vireon_import_terminarten", std::move(proposal), rehearsal, kStrippedInput,
                                engine::StreamingContext{&sink_, "session-7"});
  }

  // Must stay above audit_ and tool_, which are both constructed from it.
  Sequence sequence_;
  AuditBackend audit_;
  std::shared_ptr<RecordingTool> tool_;
  engine::ToolRegistry registry_;
  engine::EngineState state_;
  WriteApprovalServices services_;
  AnsweringSink sink_;
  std::mutex mutex_;
  // Starts as the shown practice, so an approval passes the practice check unless a test switches
  // it. Guarded by mutex_.
  std::optional<engine::WriteExpectation> active_ = kShown;
};

TEST_F(WriteApproval, TheApprovedRowIsWrittenBeforeTheApprovedCallWhichCarriesTheShownPractice) {
  answer_with([this](const std::string& id) {
    ASSERT_TRUE(state_.write_approvals.resolve(id, engine::Decision::approved("org-1")));
  });
  const engine::ToolResult result = ask();

  EXPECT_EQ(result, engine::ToolResult::succeeded("done"));
  // The audit step has to come first: a write that took place before its row would go unrecorded
  // if the audit then failed.
  EXPECT_EQ(sequence_.steps(),
            (std::vector<std::string>{"audit:vireon_record_write:approved", "tool:approved:import_terminarten"}));
  const auto bodies = audit_.bodies("vireon_record_write");
  // A write that succeeds leaves this one row; a second row is added when the approved call fails.
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0], (Json{{"p_organization_id", "org-1"},
                             {"p_tool_name", "vireon_import_terminarten"},
                             {"p_statements", Json::array({Json{{"sql", "INSERT INTO terminart (name) VALUES ($1)"},
                                                                {"params", Json::array({"Kontrolle"})}}})},
                             {"p_outcome", "approved"},
                             {"p_rows_created", 1},
                             {"p_rows_skipped", 2},
                             {"p_error_message", nullptr}}));
  const auto calls = tool_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].input, kStrippedInput);
  // The call carries the practice from the card, so the tool can check it against the one it is
  // about to write to.
  EXPECT_EQ(calls[0].approval, kShown);

  // The card: the four keys, the proposal with the practice it names.
  const auto cards = sink_.payloads("vireon-write-approval-request");
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].at("session_id"), "session-7");
  EXPECT_EQ(cards[0].at("tool_name"), "vireon_import_terminarten");
  EXPECT_EQ(cards[0].at("proposal"), planned_write().to_json());
  EXPECT_EQ(cards[0].size(), 4u);
}

TEST_F(WriteApproval, ARehearsalThatNamedNoPracticeIsShownAndRepeatedWithTheActiveOne) {
  engine::WriteProposal without_target = planned_write();
  // With no target in the rehearsal, the card must take the one from active_target, and the
  // approved call must be tied to that same practice.
  without_target.target.reset();
  answer_with([this](const std::string& id) {
    ASSERT_TRUE(state_.write_approvals.resolve(id, engine::Decision::approved("org-1")));
  });
  ask(without_target);
  EXPECT_EQ(sink_.payloads("vireon-write-approval-request").at(0).at("proposal").at("target"), kTarget.to_json());
  ASSERT_EQ(tool_->calls().size(), 1u);
  EXPECT_EQ(tool_->calls()[0].approval, kShown);
}

TEST_F(WriteApproval, AnAuditThatFailsMeansTheToolIsNotCalled) {
  // The backend refuses the row with a 500, and the message in its body must reach the model
  // inside the sentence below.
  audit_.backend().script("POST", "/rest/v1/rpc/vireon_record_write",
                          {testing::FakeAnswer{500, R"({"message":"audit table is read-only"})"}});
  answer_with([this](const std::string& id) {
    ASSERT_TRUE(state_.write_approvals.resolve(id, engine::Decision::approved("org-1")));
  });
  const engine::ToolResult result = ask();

  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.content, fmt::format("The change was approved but could not be recorded, so it was not applied. "
                                        "Nothing was written. ({})",
                                        AppError::supabase("audit table is read-only").message()));
  // Unlike the refusals in the table below, this result has no write_approval data, so callers
  // must not expect that key after every failure.
  EXPECT_FALSE(result.data);
  EXPECT_TRUE(tool_->calls().empty());
}

// Every way the write is not made: the model reads a sentence that says nothing was written and why,
// with the proposal kept; nothing reaches the tool.
struct NotWrittenCase {
  const char* name;
  // Gets no proposal, since all cases ask with planned_write(); a case differs in how the card is
  // answered and which practice is active then.
  std::function<void(WriteApproval&)> arrange;
  std::string outcome;
  std::string sentence;
  // The audit and tool steps this case adds to the shared sequence; empty when neither happened.
  std::vector<std::string> steps;
};

TEST_F(WriteApproval, NothingIsWrittenWhenThePersonDoesNotApproveThisPractice) {
  const std::vector<NotWrittenCase> cases = {
      {"denied under an organisation",
       [](WriteApproval& t) {
         t.answer_with([&t](const std::string& id) {
           ASSERT_TRUE(t.state_.write_approvals.resolve(id, engine::Decision::denied("org-1")));
         });
       },
       "denied",
       "The person declined this change, so nothing was written to the practice database. Do not propose it again "
       "unless they ask.",
       {"audit:vireon_record_write:denied"}},
      {"cancel while the card is open",
       [](WriteApproval& t) { t.answer_with([&t](const std::string&) { engine::cancel_operation(t.state_); }); },
       "withdrawn",
       "The person cancelled the operation before answering, so nothing was written to the practice database.",
       {}},
      {"the active practice switched while the card was open",
       [](WriteApproval& t) {
         // The switch comes before the answer, and the broker still accepts the approval. The
         // write is refused by the comparison made after the answer, which leaves no approved row
         // because nothing was applied.
         t.answer_with([&t](const std::string& id) {
           t.set_active(kOther);
           ASSERT_TRUE(t.state_.write_approvals.resolve(id, engine::Decision::approved("org-1")));
         });
       },
       "practice_changed",
       "The active practice changed while the approval was open, so the approved change was not applied. Nothing "
       "was written. Ask the person to check the active practice before proposing it again.",
       {}},
      {"no practice active any more",
       [](WriteApproval& t) {
         t.answer_with([&t](const std::string& id) {
           // Having no active practice counts as a change too, so an empty value must not be taken
           // for a match.
           t.set_active(std::nullopt);
           ASSERT_TRUE(t.state_.write_approvals.resolve(id, engine::Decision::approved("org-1")));
         });
       },
       "practice_changed",
       "The active practice changed while the approval was open, so the approved change was not applied. Nothing "
       "was written. Ask the person to check the active practice before proposing it again.",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(*this);
    // The sequence grows across the cases, so its length is taken just before the approval and the
    // steps after it are compared.
    const std::size_t steps_before = sequence_.steps().size();
    const engine::ToolResult result = ask();
    // Two cases leave another practice or none behind; without this reset the next case would
    // start with the wrong one.
    set_active(kShown);

    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.content, c.sentence);
    ASSERT_TRUE(result.data);
    const Json& inner = result.data->at("write_approval");
    EXPECT_EQ(inner.at("outcome"), c.outcome);
    EXPECT_EQ(inner.at("message"), c.sentence);
    EXPECT_EQ(inner.at("written"), false);
    EXPECT_EQ(inner.at("proposal"), Json(planned_write().to_json()));
    const auto steps = sequence_.steps();
    EXPECT_EQ(std::vector<std::string>(steps.begin() + static_cast<std::ptrdiff_t>(steps_before), steps.end()),
              c.steps);
  }
  EXPECT_TRUE(tool_->calls().empty());
  EXPECT_EQ(audit_.bodies("vireon_record_write").size(), 1u); // only the denial's row
}

TEST_F(WriteApproval, ATimeOutEmptiesTheBrokerRefusesALateAnswerAndTellsTheModelNothingWasWritten) {
  // Short enough to keep the test quick. The handler below stores the id and gives no answer, so
  // the wait has to run out.
  services_.timeout = std::chrono::milliseconds(30);
  std::string request_id;
  answer_with([&request_id](const std::string& id) { request_id = id; });
  const engine::ToolResult result = ask();

  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.content, "Nobody answered the approval in time, so nothing was written to the practice database.");
  EXPECT_EQ(result.data->at("write_approval").at("outcome"), "timed_out");
  auto late = state_.write_approvals.resolve(request_id, engine::Decision::approved("org-1"));
  // ASSERT, because error() may be read only when the resolve failed. The late approval is refused
  // by name, since the time-out removed its entry from the broker.
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(),
            AppError::internal(fmt::format("unknown or already-answered write approval '{}'", request_id)).message());
  EXPECT_EQ(state_.write_approvals.deny_all(), 0u);
  EXPECT_TRUE(tool_->calls().empty());
  // Nobody decided, so a time-out leaves no audit row at all.
  EXPECT_TRUE(audit_.bodies("vireon_record_write").empty());
}

TEST_F(WriteApproval, AFailedApprovedCallIsAuditedAsFailedAndPassedOn) {
  // The tool answers here, but with an unsuccessful result. That result goes back to the model
  // unchanged, and its text becomes the error message of the second row.
  tool_->answer("approved", engine::ToolResult{false, "kundennummer_changed", std::nullopt});
  answer_with([this](const std::string& id) {
    ASSERT_TRUE(state_.write_approvals.resolve(id, engine::Decision::approved("org-1")));
  });
  EXPECT_EQ(ask(), (engine::ToolResult{false, "kundennummer_changed", std::nullopt}));
  const auto bodies = audit_.bodies("vireon_record_write");
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1].at("p_outcome"), "failed");
  EXPECT_EQ(bodies[1].at("p_error_message"), "kundennummer_changed");

  // This time the call itself ends in an error and there is no result to pass on, so the model
  // gets a sentence built around the message. The card handler from above is still installed and
  // approves again.
  tool_->answer("approved", fail(AppError::database("connection lost")));
  const engine::ToolResult errored = ask();
  EXPECT_EQ(errored.content,
            fmt::format("The approved change failed to apply: {}", AppError::database("connection lost").message()));
  // The log already holds the rows of the first ask, so the last row is the one for this failure.
  EXPECT_EQ(audit_.bodies("vireon_record_write").back().at("p_error_message"),
            AppError::database("connection lost").message());
}

// A practice without a customer number could never pass the approved write's check: the person is not
// asked, and the model learns what is missing instead of a practice that seemed to change.
TEST_F(WriteApproval, APracticeWithoutACustomerNumberIsNotAskedAndSaysSo) {
  engine::WriteProposal proposal = planned_write();
  // Two spaces, not an empty string: a blank number must count as missing.
  proposal.target->kundennummer = "  ";
  const engine::ToolResult result = ask(proposal);
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.data->at("write_approval").at("outcome"), "no_customer_number");
  EXPECT_NE(result.content.find("customer number (Kundennummer)"), std::string::npos) << result.content;
  // No card was emitted, which is also why the test needs no answer handler to get past the wait.
  EXPECT_TRUE(sink_.events().empty());
  EXPECT_TRUE(tool_->calls().empty());
}

TEST_F(WriteApproval, ACardThatCannotBeShownWritesNothing) {
  // The exception comes out of the emit call, after which nobody could ever answer. It must turn
  // into a result and not escape to the caller.
  sink_.on_emit = [](std::string_view, const OrderedJson&) { throw std::runtime_error("no window"); };
  const engine::ToolResult result = ask();
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.data->at("write_approval").at("outcome"), "not_shown");
  // Zero waiting requests: the entry for the card that failed to appear does not stay behind in
  // the broker.
  EXPECT_EQ(state_.write_approvals.deny_all(), 0u);
  EXPECT_TRUE(tool_->calls().empty());
}

} // namespace
} // namespace corvella::approvals
