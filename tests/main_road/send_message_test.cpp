// send_message end to end: the fake backend holds the chat tables, the fake web platform streams the
// scripted model answers and names sessions; the engine runs the scripted tool group.

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "conversation/session_title.hpp"
#include "conversation/tool_round.hpp"
#include "history/chat_rows.hpp"
#include "main_road_support.hpp"
#include "support/wait.hpp"

namespace corvella::main_road_test {
namespace {

using Reply = testing::FakeWebPlatform::ChatReply;
using namespace std::chrono_literals;

std::string block_type(const Json& row, std::size_t i) {
  return row["content"].at(i).value("type", std::string());
}

class SendMessage : public MainRoadTest {};

TEST_F(SendMessage, TwoRoundTurnStoresThePersonFirstThenTheTurnInOrderWithTheEventsInOrder) {
  web_.answer_titles(200, R"({"title":"Terminarten prüfen","extra":1})");
  const std::string session = add_session();
  script_.set(session, {{tool_answer({{"toolu_1", "fake_echo", Json{{"b", 2}, {"a", 1}}}})}, {text_answer("Fertig.")}});

  auto turn = send(session, "Bitte prüfen");
  ASSERT_TRUE(turn) << turn.error();

  // Returned: the answer with its call, the call's result, the closing answer; never the person's own.
  ASSERT_EQ(turn->size(), 3u);
  EXPECT_EQ((*turn)[0].role, Role::Assistant);
  EXPECT_EQ((*turn)[1].content.at(0), ContentBlock::tool_result("toolu_1", R"(echo {"a":1,"b":2})"));
  EXPECT_EQ((*turn)[2].content.at(0), ContentBlock::text("Fertig."));
  EXPECT_EQ(fake_tool_->calls(), std::vector<std::string>{session + ":echo"});

  // Stored: the person's row (with the backend's id) first, then the turn's rows with their own ids.
  const auto rows = stored_rows(session);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0]["role"], "user");
  EXPECT_EQ(rows[0]["content"][0]["text"], "Bitte prüfen");
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(rows[i + 1]["id"], (*turn)[i].id) << i;
  EXPECT_EQ(block_type(rows[1], 1), "tool_use");
  EXPECT_EQ(block_type(rows[2], 0), "tool_result");
  // Read back as a restart reads the history: in the order the turn ran, although the turn's rows were
  // one insert (which the backend would give one time).
  const auto reread = services().store.get_messages(session);
  ASSERT_TRUE(reread) << reread.error().debug_string();
  ASSERT_EQ(reread->size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ((*reread)[i].id, rows[i]["id"]) << i;

  // Events: the tool's two, then the answer, then its result; the closing answer keeps the id it was
  // shown with at the end of its stream.
  std::vector<std::string> order;
  for (const auto& [name, payload] : events_.events())
    if (name == "tool-executing" || name == "tool-executed" || name == "message-added") order.push_back(name);
  EXPECT_EQ(order, (std::vector<std::string>{"tool-executing", "tool-executed", "message-added", "message-added"}));
  const auto executed = events_.payloads("tool-executed").at(0);
  EXPECT_EQ(to_json_text(executed), R"({"preview":"echo {\"a\":1,\"b\":2}","session_id":")" + session +
                                        R"(","success":true,"tool_id":"toolu_1","tool_name":"fake_echo"})");
  const auto added = events_.payloads("message-added");
  EXPECT_EQ(added.at(0)["message"]["id"], (*turn)[0].id);
  EXPECT_EQ(added.at(1)["message"]["id"], (*turn)[1].id);
  EXPECT_EQ(events_.payloads("stream-end").back()["message"]["id"], (*turn)[2].id);

  // The first message of a session: the platform's title is announced.
  ASSERT_TRUE(test::eventually([&] { return !events_.payloads("chat-title-updated").empty(); }));
  EXPECT_EQ(to_json_text(events_.payloads("chat-title-updated").at(0)),
            R"({"session_id":")" + session + R"(","title":"Terminarten prüfen"})");
  const auto titles = web_.title_requests();
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0].path, "/api/chat/sessions/" + session + "/title");
  EXPECT_EQ(titles[0].body, R"({"firstMessage":"Bitte prüfen"})");
}

TEST_F(SendMessage, AFailingCallBecomesAFailedResultAndTheNextCallStillRuns) {
  const std::string session = add_session("Titled");
  script_.set(session,
              {{tool_answer({{"t1", "nosuch_op"}, {"t2", "fake_fail"}, {"t3", "fake_echo"}})}, {text_answer("Gut.")}});

  auto turn = send(session, "los");
  ASSERT_TRUE(turn) << turn.error();
  ASSERT_EQ(turn->size(), 5u);
  const struct {
    std::size_t at;
    std::string text;
    bool success;
  } cases[] = {
      {1, "Tool execution failed: Validation error: Invalid operation 'nosuch_op'. No tool provides it.", false},
      {2, "Tool execution failed: " + AppError::database("the table is locked").message(), false},
      {3, "echo {}", true},
  };
  const auto executed = events_.payloads("tool-executed");
  ASSERT_EQ(executed.size(), 3u);
  for (const auto& c : cases) {
    EXPECT_EQ((*turn)[c.at].content.at(0).get_if<ContentBlock::ToolResult>()->content, c.text);
    EXPECT_EQ(executed[c.at - 1]["success"], c.success);
  }
  EXPECT_EQ(fake_tool_->calls(), (std::vector<std::string>{session + ":fail", session + ":echo"}));
}

TEST_F(SendMessage, OneLocalActionPerAnswerReachesThePersonTheSecondIsRefused) {
  const std::string session = add_session("Titled");
  script_.set(session,
              {{tool_answer({{"p1", "fake_propose", Json{{"n", "1"}}}, {"p2", "fake_propose", Json{{"n", "2"}}}})},
               {tool_answer({{"p3", "fake_propose", Json{{"n", "3"}}}})},
               {text_answer("Erledigt.")}});

  auto turn = send(session, "prüfe den Client");
  ASSERT_TRUE(turn) << turn.error();
  ASSERT_EQ(local_action_waits_.size(), 2u);
  EXPECT_EQ(local_action_waits_[0].request_id, "req-1");
  EXPECT_EQ(local_action_waits_[1].request_id, "req-3"); // the next answer may ask again
  EXPECT_EQ(forgotten_, std::vector<std::string>{"req-2"});
  const auto& refused = (*turn)[2].content.at(0).get_if<ContentBlock::ToolResult>()->content;
  EXPECT_EQ(refused, conversation::kSecondProposalRefusal);
  EXPECT_EQ(refused.size(), 126u);
  EXPECT_EQ(events_.payloads("tool-executed").at(1)["success"], true);
}

TEST_F(SendMessage, AWriteGoesToTheWriteWaiterWithoutTheModelsPrefills) {
  const std::string session = add_session("Titled");
  const Json input{{"plan_id", "p-1"}, {"answers", Json::array({Json{{"approved_prefills", {"x"}}, {"field", "a"}}})}};
  script_.set(session, {{tool_answer({{"w1", "vireon_forms_import", input}})}, {text_answer("Ok.")}});

  auto turn = send(session, "importiere");
  ASSERT_TRUE(turn) << turn.error();
  ASSERT_EQ(write_waits_.size(), 1u);
  EXPECT_EQ(to_json_text(write_waits_[0]), R"({"answers":[{"approved_prefills":[],"field":"a"}],"plan_id":"p-1"})");
  EXPECT_EQ((*turn)[1].content.at(0).get_if<ContentBlock::ToolResult>()->content,
            "The person denied the write. Nothing was written.");
}

TEST_F(SendMessage, AFormsPlanWithoutEventsStillShowsARunThatEndsWithTheReason) {
  const std::string session = add_session("Titled");
  const Json with_events{
      {"content", to_json_text(Json{{"result", to_json_text(Json{{"events", "{\"a\":1}\n \n{\"b\":2}\n"}})}})}};
  script_.set(session, {{tool_answer({{"f1", "fake_forms_plan", with_events}, {"f2", "fake_forms_plan"}})},
                        {text_answer("Ok.")}});

  ASSERT_TRUE(send(session, "plane"));
  EXPECT_EQ(events_.payloads("local-action-line").size(), 2u);
  const auto finished = events_.payloads("local-action-run-finished");
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_EQ(to_json_text(finished[0]), R"({"recipe_id":"vireon_forms_import","ok":true,"error":null})");
  EXPECT_EQ(to_json_text(finished[1]),
            R"({"recipe_id":"vireon_forms_import","ok":false,"error":"the form import reported no events"})");
}

TEST_F(SendMessage, ThirtyCallsAreTheLimitAndTheCompletedRoundsAreStoredInPairs) {
  const std::string session = add_session("Titled");
  script_.set(session, {{tool_answer({{"loop", "fake_echo"}})}});

  auto turn = send(session, "endlos");
  ASSERT_FALSE(turn);
  EXPECT_EQ(turn.error(), AppError::internal("Too many tool iterations"));
  EXPECT_EQ(web_.chat_requests().size(), 30u);

  const auto rows = stored_rows(session);
  ASSERT_EQ(rows.size(), 1u + 2 * 30);
  for (std::size_t i = 1; i < rows.size(); i += 2) {
    EXPECT_EQ(block_type(rows[i], 1), "tool_use") << i;
    EXPECT_EQ(block_type(rows[i + 1], 0), "tool_result") << i;
  }
  const auto errors = events_.payloads("stream-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(to_json_text(errors[0]), R"({"message":")" + AppError::internal("Too many tool iterations").message() +
                                         R"(","session_id":")" + session + R"("})");
}

TEST_F(SendMessage, CancelDuringASlowStreamEndsTheTurnAtOnceAndKeepsTheCompletedRoundAndTheTextShown) {
  const std::string session = add_session("Titled");
  script_.set(session, {{tool_answer({{"t1", "fake_echo"}})}, {unfinished_answer("Ich denke"), true}});

  auto turn = std::async(std::launch::async, [&] { return send(session, "langsam"); });
  ASSERT_TRUE(test::eventually([&] { return events_.payloads("stream-chunk").size() >= 2; }));
  const auto cancelled_at = std::chrono::steady_clock::now();
  engine::cancel_operation(state_);
  auto result = turn.get();
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 100ms);

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), AppError::cancelled());
  const auto rows = stored_rows(session);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(block_type(rows[1], 1), "tool_use");
  EXPECT_EQ(block_type(rows[2], 0), "tool_result");
  // The answer the person stopped: the streamed text, as the assistant's, marked stopped; the rows
  // before it ran to their end.
  EXPECT_EQ(rows[3]["role"], "assistant");
  EXPECT_EQ(rows[3]["content"], Json::array({Json{{"type", "text"}, {"text", "Ich denke"}}}));
  EXPECT_EQ(rows[3]["metadata"], Json({{"stopped", true}}));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(history::is_stopped(rows[i].value("metadata", Json()))) << i;
  // Read back as a restart reads the history: in the order the turn ran, although the turn's rows were
  // one insert (which the backend would give one time); the stopped answer still says so.
  const auto reread = services().store.get_messages(session);
  ASSERT_TRUE(reread) << reread.error().debug_string();
  ASSERT_EQ(reread->size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ((*reread)[i].id, rows[i]["id"]) << i;
  const auto messages = history::to_messages(*reread);
  EXPECT_TRUE(messages[3].stopped);
  EXPECT_EQ(to_ordered_json(messages[3])["stopped"], true);
  EXPECT_FALSE(messages[2].stopped);
  EXPECT_FALSE(to_ordered_json(messages[2]).contains("stopped"));
  EXPECT_EQ(events_.payloads("stream-error").at(0)["session_id"], session);
}

// Chat A waits in a tool, chat B streams slowly; Stop in chat B ends B's turn, also when A's turn ended
// in between (ending a turn clears only its own token), and leaves A's turn running.
class TwoChats : public MainRoadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TwoChats, StopInOneChatEndsItsTurnAndLeavesTheOtherChatsRunning) {
  const bool first_ends_before_stop = GetParam();
  Gate& gate = fake_tool_->gate();
  const std::string a = add_session("A");
  const std::string b = add_session("B");
  script_.set(a, {{tool_answer({{"wa", "fake_wait"}})}, {text_answer("A fertig.")}});
  script_.set(b, {{unfinished_answer("B denkt"), true}});

  auto turn_a = std::async(std::launch::async, [&] { return send(a, "A"); });
  ASSERT_TRUE(test::eventually([&] { return gate.reached(); }));
  auto turn_b = std::async(std::launch::async, [&] { return send(b, "B"); });
  ASSERT_TRUE(test::eventually([&] {
    for (const auto& chunk : events_.payloads("stream-chunk"))
      if (chunk["session_id"] == b) return true;
    return false;
  }));

  std::optional<AppResult<std::vector<Message>>> result_a;
  if (first_ends_before_stop) {
    gate.open();
    result_a = turn_a.get();
  }
  engine::cancel_operation(state_, b);
  auto result_b = turn_b.get();
  ASSERT_FALSE(result_b);
  EXPECT_EQ(result_b.error(), AppError::cancelled());
  // After the person's message, the answer B had shown, stopped: never two user rows in a row.
  const auto rows_b = stored_rows(b);
  ASSERT_EQ(rows_b.size(), 2u);
  EXPECT_EQ(rows_b[1]["role"], "assistant");
  EXPECT_EQ(rows_b[1]["content"], Json::array({Json{{"type", "text"}, {"text", "B denkt"}}}));
  if (!first_ends_before_stop) {
    gate.open();
    result_a = turn_a.get();
  }
  ASSERT_TRUE(*result_a) << result_a->error();
  EXPECT_EQ((*result_a)->back().content.at(0), ContentBlock::text("A fertig."));
  const auto errors = events_.payloads("stream-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["session_id"], b);
}

INSTANTIATE_TEST_SUITE_P(MainRoad, TwoChats, ::testing::Bool());

TEST_F(SendMessage, ATitleTheWebPlatformCannotGiveIsReplacedByTheFallbackWithoutAnEvent) {
  web_.answer_titles(500, "boom", "text/plain");
  const std::string session = add_session();
  script_.set(session, {{text_answer("Hallo.")}});

  ASSERT_TRUE(send(session, "   Bitte prüfe die Terminarten   "));
  join_tasks();
  EXPECT_EQ(backend_.rows("chat_sessions").at(0)["title"], "Bitte prüfe die Terminarten");
  EXPECT_TRUE(events_.payloads("chat-title-updated").empty());
}

TEST_F(SendMessage, ASessionWithATitleOrAHistoryGetsNoTitleRequest) {
  web_.answer_titles(200, R"({"title":"x"})");
  const std::string titled = add_session("New chat"); // differs from "New Chat" in letter case
  script_.set(titled, {{text_answer("Hallo.")}});
  ASSERT_TRUE(send(titled, "erste Nachricht"));
  ASSERT_TRUE(send(titled, "zweite Nachricht")); // has a history now: no task at all
  join_tasks();
  EXPECT_TRUE(web_.title_requests().empty());
  EXPECT_TRUE(events_.payloads("chat-title-updated").empty());
  EXPECT_EQ(stored_rows(titled).size(), 4u);
}

TEST_F(SendMessage, AnUnknownSessionStoresNothing) {
  auto turn = send("6f1c1c8e-0000-4000-8000-000000000000", "hallo");
  ASSERT_FALSE(turn);
  EXPECT_EQ(turn.error().kind(), AppError::Kind::Session);
  EXPECT_TRUE(backend_.rows("chat_messages").empty());
}

} // namespace
} // namespace corvella::main_road_test
