// The chat history commands and store against the fake backend, through the real sign-in path (the
// keychain holds the token the fake issued): what each sends, and what comes back.

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "config/credentials.hpp"
#include "history/chat_store.hpp"
#include "services/services_support.hpp"
#include "support/log_capture.hpp"
#include "util/random.hpp"

namespace corvella::history {
namespace {

using services_test::backend;

// Builds one fixed hour's timestamps by splitting the seconds into minutes and seconds: 0 gives
// 10:00:00.250 and 61 gives 10:01:01.250. Keep the argument under 3600, since 3600 would give
// minute 60. The offset is written +00:00 on purpose of the comparison: the commands answer the
// same instant with Z, so the expected texts below also cover that conversion.
std::string fixed_time(int second) {
  return fmt::format("2026-12-18T10:{:02}:{:02}.250+00:00", second / 60, second % 60);
}

// Gives each test two empty tables and insert hooks that play the database. Signing in is left to
// the test, because one of them depends on running without a token.
class ChatHistory : public services_test::ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    backend().set_rows("chat_sessions", {});
    backend().set_rows("chat_messages", {});
    // Takes back the cap of 1000 that the long history test sets on the backend. With 0 in place
    // the other tests still read all their rows.
    backend().set_max_rows(0);
    // What the tables' column defaults give new rows.
    backend().on_insert("chat_sessions", [](Json& row) {
      // A default fills in only what the insert left out, so an id or title that the client did
      // send stays visible to the test.
      if (!row.contains("id")) row["id"] = uuid_v4();
      if (!row.contains("title")) row["title"] = "New Chat";
      // These four are set whatever the insert carried. Both times use second 0, which puts the
      // session before its messages, whose own times start at second 1.
      row["is_archived"] = false;
      row["last_message_at"] = nullptr;
      row["created_at"] = fixed_time(0);
      row["updated_at"] = fixed_time(0);
    });
    backend().on_insert("chat_messages", [this](Json& row) {
      if (!row.contains("id")) row["id"] = uuid_v4();
      // Counts up before use: the first message without a time gets 10:00:01.250 and the second
      // 10:00:02.250. Distinct times give the history a defined order. A row that brings its own
      // created_at leaves the counter alone.
      if (!row.contains("created_at")) row["created_at"] = fixed_time(++inserted_);
    });
  }

  void TearDown() override {
    // The hooks hold this fixture; later tests bring their own.
    backend().on_insert("chat_sessions", nullptr);
    backend().on_insert("chat_messages", nullptr);
    ServicesTest::TearDown();
  }

  // The token is for user u-1, the user_id that create_session is expected to send. A failed
  // ASSERT in here ends only this helper, not the test that called it.
  void sign_in() { ASSERT_TRUE(set_supabase_access_token(backend().issue_token("u-1", "u-1@example.test"))); }

  // The error body a failed command answers with.
  static Json error_of(const commands::CommandAnswer& answer) {
    // EXPECT is used because ASSERT needs a function returning void. An unexpected success is
    // recorded as a failure and gives back a null Json.
    EXPECT_FALSE(answer);
    if (answer) return Json();
    // The error's value is a JSON string whose content is itself JSON, so it has to be taken out
    // as text and parsed again before code and message can be read.
    return parse_json(answer.error().value.get<std::string>()).value();
  }

  // Matches the path exactly; the query is kept apart in the request's params. The result holds
  // copies, so it stays usable after the server's list is cleared.
  std::vector<testing::RecordedRequest> requests_to(const std::string& table) const {
    std::vector<testing::RecordedRequest> out;
    for (auto& request : backend().server().requests())
      if (request.path == "/rest/v1/" + table) out.push_back(request);
    return out;
  }

  // Message times handed out so far. GoogleTest builds a new fixture for each test, so every test
  // starts again from zero.
  int inserted_ = 0;
};

TEST_F(ChatHistory, CreateSaveTwiceAndLoadGiveTheExactSession) {
  sign_in();
  const auto created = run("create_session", Json{{"organizationId", "o-1"}, {"modelId", "m-1"}});
  ASSERT_TRUE(created) << created.error().value.dump();
  const std::string id = created.value()["id"];
  // The comparison is on the text, not on parsed values, so it also fixes the order of the keys,
  // the nulls and the Z form of the times. The id is random and is therefore taken from the
  // answer.
  EXPECT_EQ(
      to_json_text(created.value()),
      R"({"id":")" + id +
          R"(","title":"New Chat","model_id":"m-1","created_at":"2026-12-18T10:00:00.250Z",)"
          R"("updated_at":"2026-12-18T10:00:00.250Z","messages":[],"pending_files":[],"status":{"type":"active"},)"
          R"("import_summary":null})");
  // Compared as a whole object: one key too many, such as a title, would fail. The "New Chat" in
  // the answer thus comes from the insert hook.
  const Json sent = parse_json(requests_to("chat_sessions").back().body).value();
  EXPECT_EQ(sent, (Json{{"user_id", "u-1"}, {"organization_id", "o-1"}, {"model_id", "m-1"}})) << "no title is sent";

  const Json question = Json::array({Json{{"type", "text"}, {"text", "Wie viele Termine?"}}});
  const Json answer = Json::array({Json{{"type", "text"}, {"text", "Drei."}}});
  // The order of the two saves matters: the question takes second 1 and the answer second 2, and
  // the loaded session must show them in that order.
  for (const auto& [role, content] : {std::pair{"user", question}, std::pair{"assistant", answer}}) {
    const auto saved = run("save_message", Json{{"sessionId", id}, {"role", role}, {"content", content}});
    ASSERT_TRUE(saved) << saved.error().value.dump();
    EXPECT_TRUE(saved.value().is_null());
  }
  // The client leaves the message ids to the backend, which is why the expected text further down
  // takes them from the stored rows.
  for (const auto& request : requests_to("chat_messages"))
    EXPECT_FALSE(parse_json(request.body).value().contains("id"));

  const auto loaded = run("load_session", Json{{"sessionId", id}});
  ASSERT_TRUE(loaded) << loaded.error().value.dump();
  const auto rows = backend().rows("chat_messages");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(to_json_text(loaded.value()),
            R"({"id":")" + id +
                R"(","title":"New Chat","model_id":"m-1","created_at":"2026-12-18T10:00:00.250Z",)"
                R"("updated_at":"2026-12-18T10:00:00.250Z","messages":[)"
                R"({"id":")" +
                rows[0]["id"].get<std::string>() +
                R"(","role":"user","content":[{"type":"text","text":"Wie viele Termine?"}],)"
                R"("timestamp":"2026-12-18T10:00:01.250Z"},)"
                R"({"id":")" +
                rows[1]["id"].get<std::string>() +
                R"(","role":"assistant","content":[{"type":"text","text":"Drei."}],)"
                R"("timestamp":"2026-12-18T10:00:02.250Z"}],)"
                R"("pending_files":[],"status":{"type":"active"},"import_summary":null})");
}

TEST_F(ChatHistory, ListSendsTheRangeAndTheOrganisationOnlyWhenNotBlank) {
  sign_in();
  struct Case {
    Json args;
    std::string range;                       // "" for no header
    std::optional<std::string> organization; // the filter's decoded value
  };
  // A range counts both ends, so limit 20 at offset 40 is 40 to 40 + 20 - 1 = 59. A limit alone
  // starts at 0, and an offset without a limit sends no range. Spaces count only in deciding
  // whether an organisation is blank: " o-1 " is sent with its spaces kept.
  const std::vector<Case> cases{
      {Json{{"limit", 20}, {"offset", 40}}, "40-59", std::nullopt},
      {Json{{"limit", 20}}, "0-19", std::nullopt},
      {Json{{"offset", 40}}, "", std::nullopt},
      {Json{{"organizationId", ""}}, "", std::nullopt},
      {Json{{"organizationId", "   "}}, "", std::nullopt},
      {Json{{"organizationId", nullptr}}, "", std::nullopt},
      {Json{{"organizationId", " o-1 "}}, "", "eq. o-1 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // Drops the previous case's requests, so that the count of one below belongs to this call.
    backend().server().clear_requests();
    const auto answer = run("list_sessions", c.args);
    ASSERT_TRUE(answer) << answer.error().value.dump();
    const auto sent = requests_to("chat_sessions");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Range"), c.range);
    const auto org = sent[0].params.find("organization_id");
    // Maps a missing filter to nullopt, which keeps "no filter sent" apart from a filter with an
    // empty value.
    EXPECT_EQ(org == sent[0].params.end() ? std::nullopt : std::optional<std::string>(org->second), c.organization);
    EXPECT_EQ(sent[0].params.find("is_archived")->second, "eq.false");
    EXPECT_EQ(sent[0].params.find("order")->second, "updated_at.desc");
  }
}

TEST_F(ChatHistory, TheWholeHistoryComesBackThroughABackendThatCapsAnswers) {
  sign_in();
  backend().set_max_rows(1000);
  const std::string session = uuid_v4();
  backend().set_rows("chat_sessions", {Json{{"id", session},
                                            {"user_id", "u-1"},
                                            {"title", "Long"},
                                            {"model_id", "m"},
                                            {"is_archived", false},
                                            {"created_at", fixed_time(0)},
                                            {"updated_at", fixed_time(0)}}});
  std::vector<Json> rows;
  // Row i is dated i seconds after midnight, so no two times are equal and the order is fully
  // defined: i = 2499 gives 00:41:39. The id carries the same number, which lets the check below
  // read the order from the ids.
  for (int i = 0; i < 2500; ++i)
    rows.push_back(Json{{"id", fmt::format("m-{:04}", i)},
                        {"session_id", session},
                        {"role", "user"},
                        {"content", Json::array({Json{{"type", "text"}, {"text", std::to_string(i)}}})},
                        {"created_at", fmt::format("2026-12-18T{:02}:{:02}:{:02}Z", i / 3600, i / 60 % 60, i % 60)}});
  // The fixed seed repeats the same disorder on each run of a build, so a failure can be
  // reproduced.
  std::shuffle(rows.begin(), rows.end(), std::mt19937(7)); // stored out of order
  backend().set_rows("chat_messages", rows);

  const auto loaded = run("load_session", Json{{"sessionId", session}});
  ASSERT_TRUE(loaded) << loaded.error().value.dump();
  const auto& messages = loaded.value()["messages"];
  ASSERT_EQ(messages.size(), 2500u);
  // ASSERT stops at the first message out of place instead of reporting up to 2500 failures for
  // one wrong order.
  for (int i = 0; i < 2500; ++i) ASSERT_EQ(messages[i]["id"], fmt::format("m-{:04}", i));
  // 2500 rows under a cap of 1000 arrive as 1000, 1000 and 500. Taking the first answer for the
  // whole history would lose 1500 messages, and a fourth request would be one too many.
  EXPECT_EQ(requests_to("chat_messages").size(), 3u);
}

TEST_F(ChatHistory, InsertFailuresCarryTheBackendsWords) {
  sign_in();
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  // The rows show which words win: a textual "message" first, then "error", then the raw body, and
  // the status line when the body is empty. A "message" that is a number makes the whole body the
  // text, even with a usable "error" beside it. A 403 ignores the body altogether.
  const std::vector<Case> cases{
      {400, R"({"message":"violates check","error":"e"})", "Supabase error: Insert failed: violates check"},
      {400, R"({"error":"no session"})", "Supabase error: Insert failed: no session"},
      {400, "", "Supabase error: Insert failed: HTTP 400 Bad Request"},
      {409, "not json", "Supabase error: Insert failed: not json"},
      {400, R"({"message":5,"error":"e"})", R"(Supabase error: Insert failed: {"message":5,"error":"e"})"},
      {403, R"({"message":"denied"})", "Unauthorized - please sign in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // One scripted answer per case decides the outcome, so no session s-1 has to exist.
    backend().script("POST", "/rest/v1/chat_messages", {testing::FakeAnswer{c.status, c.body}});
    const auto answer = run("save_message", Json{{"sessionId", "s-1"}, {"role", "user"}, {"content", Json::array()}});
    EXPECT_EQ(error_of(answer)["message"], c.message);
  }
}

TEST_F(ChatHistory, ReadFailuresAreTheReadsErrorWithOneLogLine) {
  sign_in();
  struct Case {
    testing::FakeAnswer answer;
    std::string code;
    std::string message;
    bool logged; // the error-level "Query failed" line
  };
  // The last two answers have status 200 but can't be decoded: one row has no title, the other a
  // created_at without an offset. They fail with the same message and without the "Query failed"
  // line, which goes with refused requests only.
  const std::vector<Case> cases{
      {{403, R"({"message":"denied"})"}, "UNAUTHORIZED", "Unauthorized - please sign in", true},
      {{500, R"({"message":"boom"})"}, "SUPABASE_ERROR", "Supabase error: Query failed", true},
      {{200, R"([{"id":"s","user_id":"u","model_id":"m","is_archived":false,)"
             R"("created_at":"2026-12-18T10:00:00Z","updated_at":"2026-12-18T10:00:00Z"}])"},
       "SUPABASE_ERROR",
       "Supabase error: Invalid query response: error decoding response body",
       false},
      {{200, R"([{"id":"s","user_id":"u","title":"t","model_id":"m","is_archived":false,)"
             R"("created_at":"2026-12-18T10:00:00","updated_at":"2026-12-18T10:00:00Z"}])"},
       "SUPABASE_ERROR",
       "Supabase error: Invalid query response: error decoding response body",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.body);
    // Created anew for each case and before the call, so the text holds only this case's lines.
    test::LogCapture log;
    backend().script("GET", "/rest/v1/chat_sessions", {c.answer});
    const Json error = error_of(run("load_session", Json{{"sessionId", "s"}}));
    EXPECT_EQ(error["code"], c.code);
    EXPECT_EQ(error["message"], c.message);
    const std::string text = log.text();
    EXPECT_EQ(text.find("Query failed: table=chat_sessions") != std::string::npos, c.logged);
    // First and last position agree when the line occurs once, and also when it is absent, as both
    // searches then give npos. Two lines would make them differ.
    EXPECT_EQ(text.find("Query failed: table="), text.rfind("Query failed: table="));
  }
  // With no answer scripted, the empty table replies. A session that isn't there is an error of
  // its own, not a failed query.
  const Json missing = error_of(run("load_session", Json{{"sessionId", "nowhere"}}));
  EXPECT_EQ(missing["message"], "Session error: Session not found: nowhere");
}

TEST_F(ChatHistory, SignedOutSendsNothing) {
  // Each call brings a full set of arguments, so the missing sign-in is what the error is about.
  const std::vector<std::pair<const char*, Json>> calls{
      {"load_session", Json{{"sessionId", "s"}}},
      {"list_sessions", Json::object()},
      {"list_sessions_for_search", Json::object()},
      {"create_session", Json{{"organizationId", "o"}}},
      {"save_message", Json{{"sessionId", "s"}, {"role", "user"}, {"content", Json::array()}}},
      {"update_session_title", Json{{"sessionId", "s"}, {"title", "t"}}},
      {"delete_session", Json{{"sessionId", "s"}}},
  };
  for (const auto& [name, args] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error_of(run(name, args))["code"], "UNAUTHORIZED");
  }
  // Checked once after the loop, since one request from any of the calls would leave a trace here.
  EXPECT_TRUE(backend().server().requests().empty());
  // Stored messages are never rewritten: answered without a request, signed in or not.
  const auto kept = run("update_message", Json{{"sessionId", "s"}, {"messageId", "m"}, {"content", Json::array()}});
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept.value().is_null());
  EXPECT_TRUE(backend().server().requests().empty());
}

TEST_F(ChatHistory, AnIdStaysOneFilterValue) {
  sign_in();
  auto row = [](std::string id) {
    return Json{{"id", std::move(id)},
                {"user_id", "u-1"},
                {"title", "t"},
                {"model_id", "m"},
                {"is_archived", false},
                {"created_at", fixed_time(0)},
                {"updated_at", fixed_time(0)}};
  };
  backend().set_rows("chat_sessions", {row("a"), row("b")});
  // Put into a query unescaped, this id would end its own filter and add a second one:
  // id=eq.a&id=eq.b. Row b is stored so that such a split would have something to hit.
  const std::string forged = "a&id=eq.b";
  // Both commands succeed although no row has this id: matching nothing is not an error.
  ASSERT_TRUE(run("update_session_title", Json{{"sessionId", forged}, {"title", "x"}}));
  ASSERT_TRUE(run("delete_session", Json{{"sessionId", forged}}));
  for (const auto& request : requests_to("chat_sessions")) {
    // A split value would show up as two id entries, so the count is checked before the value.
    EXPECT_EQ(request.params.count("id"), 1u) << request.target;
    EXPECT_EQ(request.params.find("id")->second, "eq." + forged);
  }
  EXPECT_EQ(backend().rows("chat_sessions").size(), 2u); // matched no row: nothing renamed or removed
  EXPECT_EQ(backend().rows("chat_sessions")[1]["title"], "t");
}

TEST_F(ChatHistory, MessageIdsAreStoredInCanonicalForm) {
  sign_in();
  // The store is called directly, because save_message sends no id of its own.
  const ChatStore store(signed_in_access());
  const std::string canonical = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // The urn:uuid: prefix and capital letters are accepted and come out as the plain lower-case
  // form. The next call's text is no UUID: it is left out of the insert, and the row still gets
  // stored under a new id.
  ASSERT_TRUE(store.add_message_with_id("urn:uuid:0F8FAD5B-D9CB-469F-A165-70867728950E", "s-1", "user", Json::array()));
  ASSERT_TRUE(store.add_message_with_id("not-a-uuid", "s-1", "user", Json::array()));
  const auto rows = backend().rows("chat_messages");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["id"], canonical);
  EXPECT_TRUE(is_uuid(rows[1]["id"].get<std::string>())) << "the backend assigned one";
  EXPECT_NE(rows[1]["id"], "not-a-uuid");
}

TEST_F(ChatHistory, ATurnIsStoredInOneInsert) {
  sign_in();
  const ChatStore store(signed_in_access());
  const std::vector<Message> turn{
      Message::assistant({ContentBlock::tool_use("t-1", "vireon_query", Json{{"sql", "SELECT 1"}})}),
      Message::tool_result("t-1", "1 row"),
      Message::assistant({ContentBlock::text("Eine Zeile.")}),
  };
  backend().server().clear_requests();
  // Starts two milliseconds before a full second, so that the third row has to carry over: .998,
  // .999, then second 01 with .000.
  const SystemTime first = *parse_rfc3339("2026-03-01T10:00:00.998Z");
  const auto stored = store.add_turn_messages("s-1", turn, first);
  ASSERT_TRUE(stored) << stored.error().debug_string();
  EXPECT_EQ(requests_to("chat_messages").size(), 1u);
  const auto rows = backend().rows("chat_messages");
  ASSERT_EQ(rows.size(), 3u);
  // Each row its own time, a millisecond apart: the history reads them back in the order they ran.
  const std::vector<std::string> times{"2026-03-01T10:00:00.998Z", "2026-03-01T10:00:00.999Z",
                                       "2026-03-01T10:00:01.000Z"};
  for (std::size_t i = 0; i < turn.size(); ++i) {
    // The messages keep the ids they already had in memory, so the stored rows can be matched with
    // the turn.
    EXPECT_EQ(rows[i]["id"], turn[i].id);
    EXPECT_EQ(rows[i]["created_at"], times[i]);
  }

  // A refused insert stores none of the turn's rows.
  backend().script("POST", "/rest/v1/chat_messages", {testing::FakeAnswer{500, R"({"message":"down"})"}});
  // Sends the same turn again. The call must report the failure, and the three rows counted below
  // are those of the first insert.
  EXPECT_FALSE(store.add_turn_messages("s-1", turn, first));
  EXPECT_EQ(backend().rows("chat_messages").size(), 3u);
}

} // namespace
} // namespace corvella::history
