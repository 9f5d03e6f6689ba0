// The approved forms import: the tool's form import run as a chat call, its planned write taken through
// the approval, and the verdict stored in the chat (fake backend table), or not, as the result says.

#include "approvals/forms_import.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "approval_fixture.hpp"
#include "engine/engine_state.hpp"
#include "history/chat_store.hpp"
#include "util/random.hpp"

namespace corvella::approvals {
namespace {

using test::AnsweringSink;
using test::AuditBackend;
using test::kTarget;
using test::RecordingTool;
using test::Sequence;

// Runs the import against fakes: a recording tool behind a real registry, a fake backend that
// keeps audit calls and chat rows, and a sink that approves each card. The service callbacks
// capture the fixture and use its members, so services_ must not be used after the fixture is
// gone.
class FormsImport : public ::testing::Test {
 protected:
  FormsImport() : audit_(sequence_), tool_(std::make_shared<RecordingTool>(sequence_)) {
    registry_.register_tool(tool_);
    // Stands in for the table's column defaults: a row without an id, or with a null one, gets a
    // fresh id, and the creation time is fixed.
    audit_.backend().on_insert("chat_messages", [](Json& row) {
      if (!row.contains("id") || row["id"].is_null()) row["id"] = uuid_v4();
      row["created_at"] = "2025-03-01T09:30:00Z";
    });
    services_.note_approved = [this](std::string_view plan_id) { noted_.emplace_back(plan_id); };
    services_.execute_in_chat = [this](std::string_view operation, Json input, std::string session_id) {
      return registry_.execute_in_chat(operation, std::move(input), std::move(session_id));
    };
    // The broker must be the same object that the sink resolves on, or the answer to a card would
    // never reach the waiting import.
    services_.write_approval.broker = &state_.write_approvals;
    services_.write_approval.authenticated_client = audit_.client();
    services_.write_approval.execute_approved = [this](std::string_view operation, Json input,
                                                       engine::WriteExpectation approval) {
      return registry_.execute_approved(operation, std::move(input), std::move(approval));
    };
    // The active practice is the one the planned writes name, so the approved call can be compared
    // with expectation_of(kTarget).
    services_.write_approval.active_expectation = [] {
      return std::optional<engine::WriteExpectation>(expectation_of(kTarget));
    };
    services_.add_assistant_message = [this](const std::string& session_id, Json content) -> AppResult<void> {
      // "user-1" is also the person for whom AuditBackend issues its token, so the chat store and
      // the client agree on who is signed in.
      const SignedInAccess access{audit_.client(), []() -> AppResult<std::optional<std::string>> {
                                    return std::optional<std::string>("user-1");
                                  }};
      TRY(history::ChatStore(access).add_message_with_id(std::nullopt, session_id, "assistant", std::move(content)));
      return {};
    };
    // The answer is given inside emit, on the thread that emits the event, so the tests need no
    // second thread. Resolving must succeed, which also shows that the request is already
    // registered with the broker when its card is emitted.
    sink_.on_emit = [this](std::string_view event, const OrderedJson& payload) {
      if (event == "vireon-write-approval-request") {
        ASSERT_TRUE(state_.write_approvals.resolve(payload.at("request_id").get<std::string>(),
                                                   engine::Decision::approved("org-1")));
      }
    };
  }

  // Declared first because audit_ and tool_ keep references to it: members are built in
  // declaration order and destroyed in reverse.
  Sequence sequence_;
  AuditBackend audit_;
  std::shared_ptr<RecordingTool> tool_;
  engine::ToolRegistry registry_;
  engine::EngineState state_;
  FormsImportServices services_;
  AnsweringSink sink_;
  std::vector<std::string> noted_;
};

// Follows one import from rehearsal through approval to the stored chat message. The rehearsal
// returns its planned write as JSON text in the result's content, and the approved run returns the
// outcome as data.
TEST_F(FormsImport, AnApprovedImportStoresItsVerdictInTheChat) {
  engine::WriteProposal planned;
  planned.statements = {{"INSERT INTO formular (kuerzel) VALUES ($1)", {"AB1"}}};
  planned.target = kTarget;
  tool_->answer("in_chat", engine::ToolResult::succeeded(to_json_text(planned.to_json())));
  // The tool's own plan_id is "stale" on purpose: the stored verdict must carry "plan-9" from the
  // request instead.
  tool_->answer("approved", engine::ToolResult{true, "imported ident=5",
                                               Json{{"outcome", "imported"}, {"ident", 5}, {"plan_id", "stale"}}});
  const ApprovedImport request{"plan-9", Json{{"q1", "yes"}}, "session-1", {"line 1", "line 2"}};

  auto result = import_approved_forms(services_, request, sink_);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->success);
  EXPECT_EQ(result->content, "imported ident=5");
  EXPECT_EQ(noted_, std::vector<std::string>{"plan-9"});
  // Only the plan and the answers reach the tool, and both calls get the same input; the chat and
  // the run lines stay out of it.
  const Json input{{"plan_id", "plan-9"}, {"answers", Json{{"q1", "yes"}}}};
  const auto calls = tool_->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].entry, "in_chat");
  EXPECT_EQ(calls[0].operation, "forms_import");
  EXPECT_EQ(calls[0].input, input);
  EXPECT_EQ(calls[1].entry, "approved");
  EXPECT_EQ(calls[1].input, input);
  EXPECT_EQ(calls[1].approval, expectation_of(kTarget));
  // The order matters as much as the steps: the approval is audited before the tool writes.
  EXPECT_EQ(sequence_.steps(),
            (std::vector<std::string>{"tool:in_chat:forms_import", "audit:vireon_record_write:approved",
                                      "tool:approved:forms_import"}));

  const auto rows = audit_.backend().rows("chat_messages");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("session_id"), "session-1");
  EXPECT_EQ(rows[0].at("role"), "assistant");
  // The verdict sits as text inside the message, so the comparison is exact and the order of the
  // keys counts. The run lines come from the request, the outcome and ident from the tool's data.
  EXPECT_EQ(rows[0].at("content"),
            Json::array({Json{{"type", "text"},
                              {"text",
                               "```form-import-verdict\n"
                               R"({"ident":5,"outcome":"imported","plan_id":"plan-9","run_lines":["line 1","line 2"]})"
                               "\n```"}}}));
}

// Two kinds of failure are kept apart: a tool that fails gives a ToolResult with success false,
// while a request without its plan or chat is refused with an error.
TEST_F(FormsImport, AnImportThatCannotRunOrHasNoPlanAndChatStoresNothing) {
  tool_->answer("in_chat", fail(AppError::database("connector gone")));
  auto failed = import_approved_forms(services_, ApprovedImport{"plan-9", Json::object(), "session-1", {}}, sink_);
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed,
            (engine::ToolResult{
                false, fmt::format("The import could not run: {}", AppError::database("connector gone").message()),
                std::nullopt}));

  // One pair has a blank plan, the other a blank chat; text made only of spaces counts as missing.
  for (const auto& [plan, session] : std::vector<std::pair<std::string, std::string>>{{"  ", "s"}, {"p", " "}}) {
    auto refused = import_approved_forms(services_, ApprovedImport{plan, Json::object(), session, {}}, sink_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              AppError::validation("an approved import needs its plan and its chat").message());
  }
  // The single note belongs to the first import: its plan is noted although the tool failed, while
  // the two refused requests note nothing.
  EXPECT_EQ(noted_.size(), 1u);
  EXPECT_TRUE(audit_.backend().rows("chat_messages").empty());
}

// A batch of three forms, each planned as one insert, confirmed together.
class FormsBatch : public FormsImport {
 protected:
  // Runs after the base constructor, so the sink handler set here replaces the one that approves
  // every card.
  FormsBatch() {
    engine::WriteProposal planned;
    planned.statements = {{"INSERT INTO formular (kuerzel) VALUES ($1)", {"F"}}};
    // Each form has one statement but creates two rows, so the card's totals, 3 statements and 6
    // rows, cannot be confused with each other.
    planned.created = 2;
    planned.target = kTarget;
    tool_->answer("in_chat", engine::ToolResult::succeeded(to_json_text(planned.to_json())));
    tool_->answer("approved", engine::ToolResult{true, "imported", Json{{"outcome", "imported"}}});
    for (const char* name : {"F1", "F2", "F3"}) {
      batch_.imports.push_back(ApprovedImport{
          fmt::format("plan-{}", name),
          Json::array({Json{{"file", fmt::format("{}.pdf", name)}, {"kuerzel", name}, {"action", "new"}}}),
          "",
          {fmt::format("{} planned", name)}});
    }
    // The imports carry an empty session of their own; the chat is named once, on the batch.
    batch_.session_id = "session-1";
    sink_.on_emit = [this](std::string_view event, const OrderedJson& payload) {
      if (event != "vireon-write-approval-request") return;
      cards_.push_back(payload);
      // Nothing is written while the card is open.
      steps_at_card_ = sequence_.steps();
      // decision_ is read when the card arrives, so a test can change it between two runs.
      ASSERT_TRUE(state_.write_approvals.resolve(payload.at("request_id").get<std::string>(), decision_));
    };
  }

  ApprovedBatch batch_;
  engine::Decision decision_ = engine::Decision::approved("org-1");
  std::vector<OrderedJson> cards_;
  std::vector<std::string> steps_at_card_;
};

// Checks that one approval covers the whole batch without merging its writes: each form keeps its
// own rehearsal, audit row, approved call and chat message.
TEST_F(FormsBatch, OneCardNamesEveryFormAndItsOneApprovalWritesThemAllInTurn) {
  auto results = import_approved_batch(services_, batch_, sink_);
  ASSERT_TRUE(results) << results.error().message();
  ASSERT_EQ(results->size(), 3u);
  for (const auto& result : *results) EXPECT_TRUE(result.success) << result.content;

  ASSERT_EQ(cards_.size(), 1u);
  const OrderedJson& card = cards_.front();
  EXPECT_EQ(card.at("session_id"), "session-1");
  // The title comes from the file and the kuerzel from the form's answers, while created comes
  // from its planned write.
  EXPECT_EQ(card.at("forms").dump(),
            R"([{"created":2,"kuerzel":"F1","title":"F1.pdf"},{"created":2,"kuerzel":"F2","title":"F2.pdf"},)"
            R"({"created":2,"kuerzel":"F3","title":"F3.pdf"}])");
  // The card sums the forms: every statement of every form, and all the rows they create.
  EXPECT_EQ(card.at("proposal").at("statements").size(), 3u);
  EXPECT_EQ(card.at("proposal").at("created"), 6);
  EXPECT_EQ(card.at("proposal").at("target").at("kundennummer"), "K-1001");

  const std::vector<std::string> rehearsed = {"tool:in_chat:forms_import", "tool:in_chat:forms_import",
                                              "tool:in_chat:forms_import"};
  // All three rehearsals are done before the card goes up, and no audit row or write has happened
  // by then.
  EXPECT_EQ(steps_at_card_, rehearsed);
  std::vector<std::string> steps = rehearsed;
  // Audit and write alternate form by form, rather than three audits followed by three writes;
  // with the rehearsals that makes 9 steps.
  for (int n = 0; n < 3; ++n)
    steps.insert(steps.end(), {"audit:vireon_record_write:approved", "tool:approved:forms_import"});
  EXPECT_EQ(sequence_.steps(), steps);
  // Each approved repeat is exactly the form shown, into the practice shown.
  const auto calls = tool_->calls();
  // Calls 0 to 2 are the rehearsals and 3 to 5 the approved repeats, so form number at is found at
  // 3 + at.
  ASSERT_EQ(calls.size(), 6u);
  for (std::size_t at = 0; at < 3; ++at) {
    EXPECT_EQ(calls[3 + at].input, approved_forms_input(batch_.imports[at].plan_id, batch_.imports[at].answers));
    EXPECT_EQ(calls[3 + at].approval, expectation_of(kTarget));
  }
  EXPECT_EQ(noted_, (std::vector<std::string>{"plan-F1", "plan-F2", "plan-F3"}));
  EXPECT_EQ(audit_.backend().rows("chat_messages").size(), 3u);
}

TEST_F(FormsBatch, ARefusedOrUnansweredCardWritesNothingOfTheBatch) {
  struct Case {
    const char* name;
    engine::Decision decision;
    std::string outcome;
    bool audited;
  };
  for (const Case& c : std::vector<Case>{{"denied", engine::Decision::denied("org-1"), "denied", true},
                                         {"withdrawn", engine::Decision::withdrawal(), "withdrawn", false}}) {
    // Both cases share one fixture and its sequence keeps growing, so each case looks only at the
    // steps added after this count.
    const std::size_t before = sequence_.steps().size();
    cards_.clear();
    decision_ = c.decision;
    auto results = import_approved_batch(services_, batch_, sink_);
    ASSERT_TRUE(results) << c.name;
    EXPECT_EQ(cards_.size(), 1u) << c.name;
    // Every form gets its own result with the outcome of the shared card, not one result for the
    // batch.
    for (const auto& result : *results) {
      EXPECT_FALSE(result.success) << c.name;
      EXPECT_EQ(result.data->at("write_approval").at("outcome"), c.outcome) << c.name;
    }
    const auto steps = sequence_.steps();
    std::size_t audits = 0;
    for (std::size_t at = before; at < steps.size(); ++at) {
      EXPECT_NE(steps[at], "tool:approved:forms_import") << c.name;
      if (steps[at].starts_with("audit:")) {
        EXPECT_EQ(steps[at], "audit:vireon_record_write:denied") << c.name;
        ++audits;
      }
    }
    // A refusal by an organisation is audited for every form; a withdrawal names none.
    EXPECT_EQ(audits, c.audited ? 3u : 0u) << c.name;
  }
  // A card that cannot be shown writes nothing either.
  const std::size_t before = sequence_.steps().size();
  // This sink throws while the card is being emitted; the import must turn that into the outcome
  // "not_shown" for each form instead of letting the exception out.
  AnsweringSink no_window;
  no_window.on_emit = [](std::string_view, const OrderedJson&) { throw std::runtime_error("no window"); };
  auto unseen = import_approved_batch(services_, batch_, no_window);
  ASSERT_TRUE(unseen);
  for (const auto& result : *unseen) EXPECT_EQ(result.data->at("write_approval").at("outcome"), "not_shown");
  EXPECT_EQ(sequence_.steps().size(), before + 3u); // the three rehearsals only
}

// A form that drops out at its rehearsal keeps its place in the results, so results still match
// the imports by index.
TEST_F(FormsBatch, AFormThatCannotBeShownAnswersOnItsOwnAndTheRestShareTheCard) {
  // The second form's import has no plan to show: the connector answered without a proposal.
  int runs = 0;
  services_.execute_in_chat = [this, &runs](std::string_view operation, Json input,
                                            std::string session_id) -> AppResult<engine::ToolResult> {
    // The rehearsals run in batch order, so the second run is F2.
    if (++runs == 2) return engine::ToolResult{false, "plan expired", std::nullopt};
    return registry_.execute_in_chat(operation, std::move(input), std::move(session_id));
  };
  auto results = import_approved_batch(services_, batch_, sink_);
  ASSERT_TRUE(results);
  ASSERT_EQ(results->size(), 3u);
  EXPECT_TRUE((*results)[0].success);
  // The connector's answer is passed on unchanged as the result of F2, and the card lists only the
  // other two forms.
  EXPECT_EQ((*results)[1], (engine::ToolResult{false, "plan expired", std::nullopt}));
  EXPECT_TRUE((*results)[2].success);
  ASSERT_EQ(cards_.size(), 1u);
  EXPECT_EQ(cards_.front().at("forms").size(), 2u);

  // A batch without forms and a batch with a blank chat are both refused as errors, not answered
  // with results.
  for (const ApprovedBatch& refused : {ApprovedBatch{{}, "session-1"}, ApprovedBatch{{batch_.imports[0]}, " "}}) {
    EXPECT_FALSE(import_approved_batch(services_, refused, sink_));
  }
}

TEST(VerdictRecord, OnlyADataObjectWithATextOutcomeIsAVerdict) {
  // In turn: no data, an array, an object without an outcome, an outcome that is a number, and an
  // object whose only member has another name.
  const std::vector<std::optional<Json>> no_verdict = {std::nullopt, Json::array(), Json::object(),
                                                       Json{{"outcome", 1}}, Json{{"imported", true}}};
  for (const auto& data : no_verdict) {
    EXPECT_FALSE(verdict_record(engine::ToolResult{true, "x", data}, {}, "p")) << (data ? data->dump() : "none");
  }
  // Success plays no part: a denied import has a verdict too. With no run lines given, the record
  // still holds an empty list, and no ident appears because the data has none.
  const auto verdict = verdict_record(engine::ToolResult{false, "x", Json{{"outcome", "denied"}}}, {}, "p");
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->at(0).at("text"),
            "```form-import-verdict\n{\"outcome\":\"denied\",\"plan_id\":\"p\",\"run_lines\":[]}\n```");
}

} // namespace
} // namespace corvella::approvals
