// The approval broker and the two commands that answer or withdraw what a turn waits for.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "commands/engine_commands.hpp"
#include "engine/engine_state.hpp"
#include "support/log_capture.hpp"
#include "support/wait.hpp"

namespace corvella::engine {
namespace {

using namespace std::chrono_literals;

// Full text of the config error the command gives when an approval carries no usable organisation.
// The test below compares the whole answer body with it, so a change of wording in the command has
// to be repeated here.
const std::string kNoOrganisation =
    "cannot approve a write without an active organisation — refusing rather than attributing it to a default (see "
    "[2e])";

// Builds the error expected for an id the broker does not hold. The tests meet this same text
// after an answer, after a cancel and for an id nobody registered, so a caller cannot tell these
// cases apart.
AppError unknown(const std::string& id) {
  return AppError::internal("unknown or already-answered write approval '" + id + "'");
}

// A waiter on its own thread, as a turn waits: it registers first, then blocks for the answer.
std::future<std::optional<Decision>> waiter(PendingApprovals& broker, const std::string& id) {
  // Registration runs on the calling thread, before the task starts. An answer sent right after
  // this function returns therefore finds the request, even if the new thread has not begun to
  // wait. The shared pointer keeps the receiver alive inside the task once this function is left.
  auto answer = std::make_shared<DecisionReceiver>(broker.register_request(id));
  // The limit matters for failing tests too: a future from std::async waits in its destructor for
  // its task, so a test that stops early would otherwise hang on an answer that is not coming.
  return std::async(std::launch::async, [answer] { return answer->receive_for(10s); });
}

// The commands are built over the same state the tests reach into. A request registered directly
// with a broker can so be answered through the command, and the other way round.
class Approvals : public ::testing::Test {
 protected:
  // Calls the handler with raw JSON through an ArgReader, so missing keys and wrong types take the
  // command's own path to an error.
  commands::CommandAnswer respond(const Json& args) {
    return commands_.respond_to_write_approval(commands::CommandContext{"respond_to_write_approval", "main"},
                                               commands::ArgReader("respond_to_write_approval", args));
  }
  commands::CommandAnswer cancel() {
    return commands_.cancel_operation(commands::CommandContext{"cancel_operation", "main"},
                                      commands::ArgReader("cancel_operation", Json::object()));
  }
  EngineState state_;
  // Members are initialised in the order they are declared, so state_ has to stand above this
  // line: the commands are made from it.
  commands::EngineCommands commands_ = commands::make_engine_commands(state_, {});
};

TEST_F(Approvals, TheFirstAnswerReachesTheWaiterAndASecondIsRefused) {
  auto decision = waiter(state_.write_approvals, "req-1");
  auto first = respond(Json{{"requestId", "req-1"}, {"approved", true}, {"organizationId", " org-1 "}});
  ASSERT_TRUE(first) << first.error().value;
  EXPECT_TRUE(first->is_null());
  EXPECT_EQ(decision.get(), Decision::approved(" org-1 ")); // the id exactly as received

  // The second answer says the opposite of the first and is still refused, because the id left the
  // broker with the first answer. Asked directly, the broker gives the same error that the command
  // had turned into body text.
  auto second = respond(Json{{"requestId", "req-1"}, {"approved", false}});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().value, Json(error_body_text(unknown("req-1"))));
  EXPECT_EQ(state_.write_approvals.resolve("req-1", Decision::denied(std::nullopt)).error(), unknown("req-1"));
}

// One request has to outlast all four refusals. Had one of them consumed it, the next round would
// get the unknown-request error instead of the config error, and the valid approval at the end
// would fail.
TEST_F(Approvals, AnApprovalWithoutAnOrganisationIsRefusedAndTheRequestStaysPending) {
  auto decision = waiter(state_.write_approvals, "req-2");
  // Four ways to name no organisation: key absent, null, empty, and nothing but blanks and a tab.
  const std::vector<Json> without = {
      Json{{"requestId", "req-2"}, {"approved", true}},
      Json{{"requestId", "req-2"}, {"approved", true}, {"organizationId", nullptr}},
      Json{{"requestId", "req-2"}, {"approved", true}, {"organizationId", ""}},
      Json{{"requestId", "req-2"}, {"approved", true}, {"organizationId", "  \t "}},
  };
  for (const auto& args : without) {
    corvella::test::LogCapture log;
    auto answer = respond(args);
    ASSERT_FALSE(answer) << args;
    EXPECT_EQ(answer.error().value, Json(error_body_text(AppError::config(kNoOrganisation))));
    EXPECT_EQ(log.text().find("human answered"), std::string::npos); // nothing resolved, nothing logged
  }
  corvella::test::LogCapture log;
  ASSERT_TRUE(respond(Json{{"requestId", "req-2"}, {"approved", true}, {"organizationId", "org-9"}}));
  EXPECT_EQ(decision.get(), Decision::approved("org-9"));
  EXPECT_NE(log.text().find("[VIREON][16c] human answered write approval 'req-2': APPROVED"), std::string::npos);
}

// The organisation check applies to approvals. A denial with " " passes and hands the blank on as
// it is, while the same value with an approval is refused.
TEST_F(Approvals, ADenialTakesTheOrganisationAsGiven) {
  const std::vector<std::pair<Json, Decision>> cases = {
      {Json{{"requestId", "d"}, {"approved", false}}, Decision::denied(std::nullopt)},
      {Json{{"requestId", "d"}, {"approved", false}, {"organizationId", " "}}, Decision::denied(" ")},
      {Json{{"requestId", "d"}, {"approved", false}, {"organizationId", "org-1"}}, Decision::denied("org-1")},
  };
  // The rounds can share the id "d" because each answer removes the request, and the next round
  // registers it afresh.
  for (const auto& [args, expected] : cases) {
    corvella::test::LogCapture log;
    auto decision = waiter(state_.write_approvals, "d");
    ASSERT_TRUE(respond(args)) << args;
    EXPECT_EQ(decision.get(), expected);
    EXPECT_NE(log.text().find("human answered write approval 'd': DENIED"), std::string::npos);
  }
}

TEST_F(Approvals, BadArgumentsAndUnknownRequestsAreRefused) {
  auto missing = respond(Json{{"approved", true}, {"organizationId", "org"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().value, Json("command respond_to_write_approval missing required key requestId"));
  // No request "x" is registered, yet the error names the argument: arguments are read before the
  // broker is asked.
  auto mistyped = respond(Json{{"requestId", "x"}, {"approved", "yes"}});
  ASSERT_FALSE(mistyped);
  EXPECT_NE(mistyped.error().value.get<std::string>().find("`approved`"), std::string::npos);

  auto no_such = respond(Json{{"requestId", "nobody-asked"}, {"approved", false}});
  ASSERT_FALSE(no_such);
  EXPECT_EQ(no_such.error().value, Json(error_body_text(unknown("nobody-asked"))));
}

TEST_F(Approvals, AnAnswerWhoseWaiterIsGoneIsRefusedAndForgotten) {
  { auto gone = state_.write_approvals.register_request("req-3"); }
  // The receiver died with its block, but the broker still holds the entry. The first answer takes
  // the entry out and then finds no one to deliver to. The second finds no entry, hence the
  // different error.
  auto answer = state_.write_approvals.resolve("req-3", Decision::approved("org"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), AppError::internal("write approval 'req-3' was answered but nobody was waiting for it"));
  EXPECT_EQ(state_.write_approvals.resolve("req-3", Decision::approved("org")).error(), unknown("req-3"));
}

TEST_F(Approvals, AGivenUpOrReplacedRequestClosesItsWaitersChannel) {
  auto given_up = waiter(state_.write_approvals, "req-4");
  // Cancelling closes the channel without sending a decision, so the waiter gets nullopt. That
  // differs from a stop by cancel_operation, which delivers Decision::withdrawal().
  state_.write_approvals.cancel("req-4");
  state_.write_approvals.cancel("never-registered"); // no error
  EXPECT_EQ(given_up.get(), std::nullopt);
  EXPECT_EQ(state_.write_approvals.resolve("req-4", Decision::approved("org")).error(), unknown("req-4"));

  auto earlier = waiter(state_.local_action_approvals, "req-5");
  // Registering an id again replaces the entry: the earlier waiter's channel closes with nullopt,
  // and the later waiter receives the answer.
  auto later = waiter(state_.local_action_approvals, "req-5");
  EXPECT_EQ(earlier.get(), std::nullopt);
  // The broker accepts an empty organisation. Requiring one is the command's rule, so code that
  // calls resolve directly does not get that check.
  ASSERT_TRUE(state_.local_action_approvals.resolve("req-5", Decision::approved("")));
  EXPECT_EQ(later.get(), Decision::approved(""));
}

TEST_F(Approvals, AnAnswerFromAnotherThreadReachesABlockedWaiter) {
  auto answer = state_.write_approvals.register_request("req-6");
  // Atomic because the waiting thread writes it while this thread polls it. Zero means the task
  // has not started yet.
  std::atomic<pid_t> thread{0};
  auto decision = std::async(std::launch::async, [&] {
    thread = corvella::test::current_thread_id();
    return answer.receive();
  });
  // The answer must not be sent before the receiver is blocked. Otherwise it could already be
  // there when receive is called, and waking a sleeping waiter would go untested.
  ASSERT_TRUE(corvella::test::eventually([&] { return thread != 0 && corvella::test::thread_is_blocked(thread); }));
  // The broker is free while its waiter waits: other requests come and go meanwhile.
  auto other = state_.write_approvals.register_request("req-7");
  state_.write_approvals.cancel("req-7");
  ASSERT_TRUE(respond(Json{{"requestId", "req-6"}, {"approved", false}}));
  EXPECT_EQ(decision.get(), Decision::denied(std::nullopt));
}

TEST_F(Approvals, CancelOperationWithdrawsEveryWaitingRequestOfBothBrokers) {
  CancellationToken turn;
  // The requests below are registered without a chat, and the cancel command is called without
  // arguments, so the stop covers the token and both brokers.
  install_turn_token(state_.turn_tokens, "chat-1", turn);
  auto write_a = waiter(state_.write_approvals, "w-a");
  auto write_b = waiter(state_.write_approvals, "w-b");
  auto action = waiter(state_.local_action_approvals, "l-a");

  corvella::test::LogCapture log;
  auto answer = cancel();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());
  EXPECT_TRUE(turn.is_cancelled());
  for (auto* waiting : {&write_a, &write_b, &action}) EXPECT_EQ(waiting->get(), Decision::withdrawal());

  const std::string text = log.text();
  // The counts follow from the setup: w-a and w-b in the write broker make 2, l-a in the local
  // action broker makes 1.
  for (const char* line :
       {"[CANCEL-OPERATION] 🛑 Command invoked", "[CANCEL-OPERATION] ✅ Token found, calling cancel()",
        "[CANCEL-OPERATION] 🎯 Token.cancel() completed - stream should stop",
        "[CANCEL-OPERATION] [16c] denied 2 write approval(s) in flight",
        "[CANCEL-OPERATION] denied 1 local action(s) awaiting approval"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  // Withdrawn requests are answered: a late answer finds nothing to resolve.
  EXPECT_FALSE(respond(Json{{"requestId", "w-a"}, {"approved", false}}));
}

// Stopping when nothing runs is a success with a null answer, and the log holds the only sign of
// it. With no request waiting, the lines that count denials are left out.
TEST_F(Approvals, CancelOperationWithNothingRunningWarnsAndAnswersNull) {
  corvella::test::LogCapture log;
  auto answer = cancel();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());
  const std::string text = log.text();
  EXPECT_NE(text.find("[CANCEL-OPERATION] ⚠️  No cancel token found"), std::string::npos) << text;
  EXPECT_EQ(text.find("denied"), std::string::npos) << text;
}

TEST_F(Approvals, AWithdrawalWhoseWaiterIsGoneIsCountedAndLogged) {
  { auto gone = state_.local_action_approvals.register_request("l-gone"); }
  corvella::test::LogCapture log;
  // The count is of entries held, not of waiters reached: the abandoned request still counts as 1.
  // The second call returns 0 because the first emptied the broker.
  EXPECT_EQ(state_.local_action_approvals.deny_all(), 1u);
  EXPECT_NE(log.text().find("[16c] stop: nobody was waiting for approval 'l-gone' any more"), std::string::npos);
  EXPECT_EQ(state_.local_action_approvals.deny_all(), 0u);
}

} // namespace
} // namespace corvella::engine
