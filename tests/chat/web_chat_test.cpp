/*
 * Drives WebChatModel through whole chat turns against an in-process fake web platform that
 * replays server-sent event transcripts, and checks what comes out on both sides. Each test first
 * tells the fake how to answer, then runs a turn, then compares the recorded window events, the
 * returned rows or content, and the requests the fake received. The same transcript is cut into
 * network chunks in several ways, since the results must not depend on where a read ends. Later
 * tests cover rows finished before a failure, odd bodies, parallel turns, error mapping,
 * cancelling and the time limit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "fakes/fake_web_platform.hpp"
#include "model/web_chat/web_chat_model.hpp"
#include "support/event_recorder.hpp"
#include "support/wait.hpp"

namespace corvella {
namespace {

using testing::FakeWebPlatform;

// Turns recorded events into plain strings, so that a whole turn can be compared with one expected
// list, order included.
class Recorder : public test::EventRecorder {
 public:
  // One line per event: its name and what matters of its payload (message ids left out).
  std::vector<std::string> summary() const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events()) {
      // The check is non-fatal and labelled with the event name: a wrong session id fails the
      // test, but the summary is still built and compared.
      EXPECT_EQ(payload.at("session_id"), "sess-1") << name;
      std::string line = name;
      if (name == "stream-chunk") line += ":" + payload.at("text").get<std::string>();
      if (name == "stream-tool-start" || name == "stream-tool-end") {
        line += ":" + payload.at("tool_id").get<std::string>() + ":" + payload.at("tool_name").get<std::string>();
      }
      if (name == "stream-tool-end") line += ":" + to_json_text(payload.at("input"));
      // The content is printed with the payload's own key order. In the expected lists stream-end
      // therefore has "type" before "text", while message-added has its keys sorted, "text" before
      // "type".
      if (name == "message-added" || name == "stream-end") {
        line += ":" + payload.at("message").at("role").get<std::string>() + ":" +
                to_json_text(payload.at("message").at("content"));
      }
      out.push_back(line);
    }
    return out;
  }
};

// Gives one "role:content" string per row with block keys sorted. Row ids are left out because
// they differ from run to run; separate tests check them.
std::vector<std::string> row_summary(const std::vector<TurnRow>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    Json content = Json::array();
    for (const auto& block : row.content) content.push_back(to_json_value(block));
    out.push_back(std::string(role_text(row.role)) + ":" + to_json_text(content));
  }
  return out;
}

// The expected outcome of replaying one file. A non-null error marks a failing turn, for which the
// token count and stop reason are not compared.
struct Transcript {
  const char* file;
  std::vector<std::string> events; // for a failing turn: everything before the failure
  std::vector<std::string> rows;   // empty for a failing turn
  std::uint32_t output_tokens;
  StopReason stop_reason;
  const char* error; // the Network error's text, or nullptr
};

// The order matters: the test with parallel turns picks several_rounds.sse by its index, 2. A new
// entry belongs at the end, or that index must change too.
const std::vector<Transcript>& transcripts() {
  static const std::vector<Transcript> all = {
      {"plain_text.sse",
       {"stream-start", "stream-chunk:Grüße aus ", "stream-chunk:Mäßing – ", "stream-chunk:ä😀 fertig.",
        R"(stream-end:assistant:[{"type":"text","text":"Grüße aus Mäßing – ä😀 fertig."}])"},
       {R"(assistant:[{"text":"Grüße aus Mäßing – ä😀 fertig.","type":"text"}])"},
       12,
       StopReason::EndTurn,
       nullptr},
      {"tool_use.sse",
       {"stream-start", "stream-chunk:Ich prüfe das.", "stream-tool-start:toolu_01:vireon_query",
        R"(stream-tool-end:toolu_01:vireon_query:{"limit":5,"sql":"SELECT name FROM kunden WHERE ort = 'Mänchen'","tags":["a","b"]})",
        R"(stream-end:assistant:[{"type":"text","text":"Ich prüfe das."},{"type":"tool_use","id":"toolu_01","name":"vireon_query","input":{"limit":5,"sql":"SELECT name FROM kunden WHERE ort = 'Mänchen'","tags":["a","b"]}}])"},
       {R"(assistant:[{"text":"Ich prüfe das.","type":"text"},{"id":"toolu_01","input":{"limit":5,"sql":"SELECT name FROM kunden WHERE ort = 'Mänchen'","tags":["a","b"]},"name":"vireon_query","type":"tool_use"}])"},
       57,
       StopReason::ToolUse,
       nullptr},
      {"several_rounds.sse",
       {"stream-start", "stream-chunk:Ich suche.", "stream-tool-start:toolu_k1:knowledge_search",
        R"(stream-tool-end:toolu_k1:knowledge_search:{"query":"Öffnungszeiten"})",
        R"(message-added:assistant:[{"text":"Ich suche.","type":"text"},{"id":"toolu_k1","input":{"query":"Öffnungszeiten"},"name":"knowledge_search","type":"tool_use"}])",
        R"(message-added:user:[{"content":"Mo–Fr 8–18 Uhr","tool_use_id":"toolu_k1","type":"tool_result"}])",
        "stream-chunk:Geöffnet ist ", "stream-chunk:Mo–Fr 8–18 Uhr.",
        R"(stream-end:assistant:[{"type":"text","text":"Geöffnet ist Mo–Fr 8–18 Uhr."}])"},
       {R"(assistant:[{"text":"Ich suche.","type":"text"},{"id":"toolu_k1","input":{"query":"Öffnungszeiten"},"name":"knowledge_search","type":"tool_use"}])",
        R"(user:[{"content":"Mo–Fr 8–18 Uhr","tool_use_id":"toolu_k1","type":"tool_result"}])",
        R"(assistant:[{"text":"Geöffnet ist Mo–Fr 8–18 Uhr.","type":"text"}])"},
       31,
       StopReason::EndTurn,
       nullptr},
      {"rounds_then_error.sse",
       {"stream-start", "stream-chunk:Ich suche.", "stream-tool-start:toolu_k1:knowledge_search",
        R"(stream-tool-end:toolu_k1:knowledge_search:{"query":"Öffnungszeiten"})",
        R"(message-added:assistant:[{"text":"Ich suche.","type":"text"},{"id":"toolu_k1","input":{"query":"Öffnungszeiten"},"name":"knowledge_search","type":"tool_use"}])",
        R"(message-added:user:[{"content":"Mo–Fr 8–18 Uhr","tool_use_id":"toolu_k1","type":"tool_result"}])",
        "stream-chunk:Geöffnet ist "},
       {},
       0,
       StopReason::EndTurn,
       "Network error: Verbindung verloren"},
      {"error_event.sse",
       {"stream-start", "stream-chunk:Einen Mom", "stream-chunk:ent …"},
       {},
       0,
       StopReason::EndTurn,
       "Network error: Overloaded – bitte später"},
  };
  return all;
}

// A named way to cut a body into network chunks. The function gets the whole body and returns the
// places to cut; an empty function leaves the body in one piece.
struct Chunking {
  const char* name;
  FakeWebPlatform::Chunking split;
};

// The small and the targeted cuts split characters as well as lines. "ä" takes two bytes in UTF-8
// and "😀" four, so cutting at every byte tears both apart, and the expected text still has to come
// out whole.
std::vector<Chunking> chunkings() {
  return {
      {"whole", {}},
      {"every byte", FakeWebPlatform::every(1)},
      {"every 7 bytes", FakeWebPlatform::every(7)},
      {"every 100 bytes", FakeWebPlatform::every(100)},
      {"inside each ä", FakeWebPlatform::inside_each("ä")},
      {"inside each ö and ü",
       [](std::string_view body) {
         auto a = FakeWebPlatform::inside_each("ö")(body);
         auto b = FakeWebPlatform::inside_each("ü")(body);
         // Appending puts all cuts for "ü" behind those for "ö", whatever their place in the body.
         // Cuts {40} and {10} would give {40, 10}; the sort restores ascending order, {10, 40}.
         a.insert(a.end(), b.begin(), b.end());
         std::sort(a.begin(), a.end());
         return a;
       }},
  };
}

// The value is captured by copy, because the returned function outlives this call and its
// parameter.
AccessTokenProvider token(std::string value = "test-token") {
  return [value] { return AppResult<std::string>(value); };
}

// The request test compares the sent body literally with this one message, so changing the text
// here means changing it there.
std::vector<Message> conversation() {
  return {Message::make(Role::User, {ContentBlock::text("Hallo")})};
}

// GoogleTest builds a new fixture for each test, so each one starts with its own fake platform and
// no requests recorded by another test.
class WebChatTurn : public ::testing::Test {
 protected:
  WebChatModel model() { return WebChatModel(WebChatSettings{web_.base_url(), token()}); }

  // Uses the session id that Recorder expects in each payload. The system prompt has a conspicuous
  // text because the request test compares the complete body, in which it must not appear.
  AppResult<StreamedTurn> stream(Recorder& events, CancellationToken cancel = {}) {
    return model().send_message_streaming(events, "sess-1", conversation(), {}, std::string("geheimer Prompt"), cancel);
  }

  FakeWebPlatform web_;
};

// Five transcripts times six ways of cutting make 30 turns. The expected chunk events are the same
// for all cuttings: they follow the text deltas in the stream, not the network reads.
TEST_F(WebChatTurn, StreamingReplaysEveryTranscriptAtEveryChunking) {
  for (const auto& t : transcripts()) {
    for (const auto& chunking : chunkings()) {
      SCOPED_TRACE(std::string(t.file) + ", " + chunking.name);
      web_.replay_chat(FakeWebPlatform::load_transcript(t.file), chunking.split);
      Recorder events;
      auto turn = stream(events);
      // Compared before the branch on the error, so a failing turn must also have sent exactly the
      // events that precede the failure, with no stream-end among them.
      EXPECT_EQ(events.summary(), t.events);
      if (t.error != nullptr) {
        // The fatal form leaves the test here if the turn succeeded, so error() is not asked of a
        // result that holds a value.
        ASSERT_FALSE(turn);
        EXPECT_EQ(turn.error().kind(), AppError::Kind::Network);
        EXPECT_EQ(turn.error().message(), t.error);
        continue;
      }
      ASSERT_TRUE(turn) << turn.error().message();
      EXPECT_EQ(row_summary(turn->rows), t.rows);
      EXPECT_EQ(turn->output_tokens, t.output_tokens);
      EXPECT_EQ(turn->input_tokens, 0u);
      EXPECT_EQ(turn->stop_reason, t.stop_reason);
    }
  }
}

// Without streaming, the caller gets only the content that follows the last tool round. For
// several_rounds.sse the streamed turn has three rows, while this response holds just the closing
// text block.
TEST_F(WebChatTurn, NonStreamingReturnsOnlyTheFinalAssistantRow) {
  struct Case {
    const char* file;
    const char* content;
    std::uint32_t output_tokens;
    StopReason stop_reason;
  };
  const Case cases[] = {
      {"plain_text.sse", R"([{"text":"Grüße aus Mäßing – ä😀 fertig.","type":"text"}])", 12, StopReason::EndTurn},
      {"several_rounds.sse", R"([{"text":"Geöffnet ist Mo–Fr 8–18 Uhr.","type":"text"}])", 31, StopReason::EndTurn},
  };
  for (const auto& c : cases) {
    for (const auto& chunking : chunkings()) {
      SCOPED_TRACE(std::string(c.file) + ", " + chunking.name);
      web_.replay_chat(FakeWebPlatform::load_transcript(c.file), chunking.split);
      auto response = model().send_message(conversation(), {}, std::string("prompt"), {});
      ASSERT_TRUE(response) << response.error().message();
      Json content = Json::array();
      for (const auto& block : response->content) content.push_back(to_json_value(block));
      EXPECT_EQ(to_json_text(content), c.content);
      EXPECT_EQ(response->output_tokens, c.output_tokens);
      EXPECT_EQ(response->stop_reason, c.stop_reason);
    }
  }
  // An error event inside the stream fails this call as well. The expected error is built from the
  // bare text; the "Network error: " prefix seen in the transcript table belongs to message().
  web_.replay_chat(FakeWebPlatform::load_transcript("error_event.sse"));
  auto failed = model().send_message(conversation(), {}, std::nullopt, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), AppError::network("Overloaded – bitte später"));
}

// Sends one streamed and one plain request, both with a system prompt. Comparing the complete
// bodies shows that the prompt is left out and that only the streamed request names the session.
TEST_F(WebChatTurn, RequestCarriesTokenSessionAndNoSystemPrompt) {
  web_.replay_chat(FakeWebPlatform::load_transcript("plain_text.sse"));
  Recorder events;
  ASSERT_TRUE(stream(events));
  ASSERT_TRUE(model().send_message(conversation(), {}, std::string("geheimer Prompt"), {}));
  auto requests = web_.chat_requests();
  ASSERT_EQ(requests.size(), 2u);
  // The object is left open on purpose: each expectation below appends its own tail and the
  // closing brace, so key order is checked too.
  const std::string messages = R"({"messages":[{"role":"user","content":[{"type":"text","text":"Hallo"}]}])";
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer test-token");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body, messages + R"(,"max_tokens":4096,"session_id":"sess-1"})");
  EXPECT_EQ(requests[1].body, messages + R"(,"max_tokens":4096})");
}

// The ids in the events must be those of the returned rows. For three rows, the first two are
// announced by message-added and the last one by stream-end.
TEST_F(WebChatTurn, StreamedRowsKeepTheirMessageIds) {
  web_.replay_chat(FakeWebPlatform::load_transcript("several_rounds.sse"), FakeWebPlatform::every(13));
  Recorder events;
  auto turn = stream(events);
  ASSERT_TRUE(turn) << turn.error().message();
  ASSERT_EQ(turn->rows.size(), 3u);
  std::vector<std::string> added;
  std::string ended;
  for (const auto& [name, payload] : events.events()) {
    if (name == "message-added") added.push_back(payload.at("message").at("id"));
    if (name == "stream-end") ended = payload.at("message").at("id");
  }
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0], turn->rows[0].into_message().id);
  EXPECT_EQ(added[1], turn->rows[1].into_message().id);
  EXPECT_EQ(ended, turn->rows[2].into_message().id);
  EXPECT_NE(added[0], added[1]);
}

// A failed turn returns an error and no rows, so the optional last argument is how a caller still
// gets the rounds finished before the failure. It is filled on success too, but without the final
// answer: several_rounds.sse yields two completed rows and three in the turn.
TEST_F(WebChatTurn, RoundsCompletedBeforeAFailureAreHandedOut) {
  struct Case {
    const char* file;
    std::size_t completed;
    bool fails;
  };
  for (const auto& c : {Case{"rounds_then_error.sse", 2, true}, Case{"several_rounds.sse", 2, false},
                        Case{"error_event.sse", 0, true}}) {
    SCOPED_TRACE(c.file);
    web_.replay_chat(FakeWebPlatform::load_transcript(c.file), FakeWebPlatform::every(11));
    Recorder events;
    std::vector<TurnRow> completed;
    auto turn = model().send_message_streaming(events, "sess-1", conversation(), {}, std::nullopt, {}, &completed);
    EXPECT_EQ(!turn, c.fails);
    ASSERT_EQ(completed.size(), c.completed);
    std::vector<std::string> added;
    for (const auto& [name, payload] : events.events()) {
      if (name == "message-added") added.push_back(payload.at("message").at("id"));
    }
    ASSERT_EQ(added.size(), c.completed);
    for (std::size_t i = 0; i < completed.size(); ++i) {
      EXPECT_EQ(completed[i].into_message().id, added[i]);
      // On success the completed rows are also the first rows of the turn, with equal ids, so a
      // caller that takes both lists sees these rows twice.
      if (turn) {
        EXPECT_EQ(turn->rows[i].id, completed[i].id);
      }
    }
    // A finished round is a pair in fixed order: the assistant row ending in the tool use, after
    // its text, then the user row with the result for the same tool id.
    if (c.completed == 2) {
      EXPECT_EQ(completed[0].role, Role::Assistant);
      EXPECT_TRUE(completed[0].content.back().is<ContentBlock::ToolUse>());
      EXPECT_EQ(completed[1].content,
                std::vector<ContentBlock>{ContentBlock::tool_result("toolu_k1", "Mo–Fr 8–18 Uhr")});
    }
  }
}

TEST_F(WebChatTurn, OddBodies) {
  struct Case {
    const char* body;
    std::vector<std::string> rows;
    std::vector<std::string> events;
  };
  // Each body counts as a successful turn ending in EndTurn, although none carries a stop reason.
  // In the second case "a" arrives with the block start, so it enters the row without a
  // stream-chunk, while "b" sits on the line without a newline and is dropped.
  const Case cases[] = {
      // No events at all: success, no rows, an empty answer.
      {"", {}, {"stream-start", "stream-end:assistant:[]"}},
      // Ends without a stop and with an unfinished last line, which is not read.
      {"data: {\"type\":\"message_start\"}\ndata: "
       "{\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"a\"}}\n"
       "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"b\"}}",
       {R"(assistant:[{"text":"a","type":"text"}])"},
       {"stream-start", R"(stream-end:assistant:[{"type":"text","text":"a"}])"}},
      // Malformed and unknown events are skipped; "[DONE]" does not end the reading.
      {"data: {oops\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"thinking_delta\"}}\n"
       "data: {\"type\":\"brand_new_event\"}\ndata: [DONE]\n"
       "data: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n"
       "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"ok\"}}\n",
       {R"(assistant:[{"text":"ok","type":"text"}])"},
       {"stream-start", "stream-chunk:ok", R"(stream-end:assistant:[{"type":"text","text":"ok"}])"}},
      // Ends right after tool results: the answer shown at the end is empty.
      {"data: "
       "{\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"tool_result\",\"tool_use_id\":"
       "\"t\",\"content\":\"r\"}}\n",
       {R"(user:[{"content":"r","tool_use_id":"t","type":"tool_result"}])"},
       {"stream-start", "stream-end:assistant:[]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Cutting every five bytes splits the "data: " prefixes and the JSON, so the line handling is
    // tested together with the odd content.
    web_.replay_chat(c.body, FakeWebPlatform::every(5));
    Recorder events;
    auto turn = stream(events);
    ASSERT_TRUE(turn) << turn.error().message();
    EXPECT_EQ(row_summary(turn->rows), c.rows);
    EXPECT_EQ(turn->stop_reason, StopReason::EndTurn);
    EXPECT_EQ(events.summary(), c.events);
  }
}

// Six threads run turns on one const model, each with its own recorder. Per-turn state kept in the
// model would mix their rows.
TEST_F(WebChatTurn, OneBackendServesSeveralTurnsAtOnce) {
  web_.replay_chat(FakeWebPlatform::load_transcript("several_rounds.sse"), FakeWebPlatform::every(9));
  const WebChatModel shared = model();
  // Sized before the threads start and not resized afterwards, so each thread writes its own
  // element without a lock.
  std::vector<std::vector<std::string>> rows(6);
  std::vector<std::thread> turns;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    turns.emplace_back([&, i] {
      Recorder events;
      auto turn = shared.send_message_streaming(events, "sess-1", conversation(), {}, std::nullopt, {});
      if (turn) rows[i] = row_summary(turn->rows);
    });
  }
  for (auto& t : turns) t.join();
  // Read only after all joins. A turn that failed left its element empty, which shows up here as a
  // mismatch.
  for (const auto& r : rows) EXPECT_EQ(r, transcripts()[2].rows);
}

// 401 and 429 have errors of their own, which do not carry the body. The other two statuses become
// a network error with code, reason phrase and body text.
TEST_F(WebChatTurn, StatusMappings) {
  struct Case {
    int status;
    AppError error;
  };
  const Case cases[] = {
      {401, AppError::unauthorized()},
      {429, AppError::claude_rate_limit()},
      {500, AppError::network("Web API error (500 Internal Server Error): model exploded")},
      {418, AppError::network("Web API error (418 I'm a teapot): model exploded")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    web_.answer_chat(c.status, "model exploded");
    Recorder events;
    auto turn = stream(events);
    ASSERT_FALSE(turn);
    EXPECT_EQ(turn.error(), c.error);
    // stream-start goes out before the status is known, so a rejected turn has sent exactly this
    // one event.
    EXPECT_EQ(events.summary(), std::vector<std::string>{"stream-start"});
    auto quiet = model().send_message(conversation(), {}, std::nullopt, {});
    ASSERT_FALSE(quiet);
    EXPECT_EQ(quiet.error(), c.error);
  }
}

// The token is fetched before anything else happens. If that fails, its error is passed on
// unchanged, no request leaves and not even stream-start is sent, unlike a turn whose connection
// fails.
TEST_F(WebChatTurn, TokenFailureSendsNothing) {
  WebChatModel signed_out(
      WebChatSettings{web_.base_url(), [] { return AppResult<std::string>(fail(AppError::unauthorized())); }});
  Recorder events;
  auto turn = signed_out.send_message_streaming(events, "sess-1", conversation(), {}, std::nullopt, {});
  ASSERT_FALSE(turn);
  EXPECT_EQ(turn.error(), AppError::unauthorized());
  EXPECT_TRUE(events.events().empty());
  EXPECT_FALSE(signed_out.send_message(conversation(), {}, std::nullopt, {}));
  EXPECT_TRUE(web_.chat_requests().empty());
}

// A connection that cannot be made is reported as kind Claude, whereas error statuses and error
// events in the stream give kind Network. By then stream-start has already been sent.
TEST_F(WebChatTurn, NoServerIsAClaudeError) {
  WebChatModel nowhere(WebChatSettings{"http://127.0.0.1:1", token()});
  Recorder events;
  auto turn = nowhere.send_message_streaming(events, "sess-1", conversation(), {}, std::nullopt, {});
  ASSERT_FALSE(turn);
  EXPECT_EQ(turn.error().kind(), AppError::Kind::Claude);
  EXPECT_EQ(events.summary(), std::vector<std::string>{"stream-start"});
}

// Runs `call` on another thread, cancels once `ready` holds and the call sits in the stall (its thread
// waits in the kernel for data that does not come), and measures how long the call takes to return
// after the cancel.
template <typename Call, typename Ready>
std::chrono::milliseconds cancel_and_time(Call call, Ready ready, CancellationToken cancel) {
  // A plain variable is enough: the runner writes it before it ends and this thread reads it after
  // join().
  std::chrono::steady_clock::time_point returned;
  // Atomic because this thread polls it while the runner is still starting up.
  std::atomic<pid_t> runner_thread{0};
  std::thread runner([&] {
    runner_thread = test::current_thread_id();
    call();
    returned = std::chrono::steady_clock::now();
  });
  // ready() alone is not enough, as the call may still be working through data it has received.
  // The check is non-fatal because the runner must be joined in any case: destroying a joinable
  // std::thread ends the program.
  EXPECT_TRUE(
      test::eventually([&] { return ready() && test::thread_is_blocked(runner_thread); }, std::chrono::seconds(10)))
      << "the call never sat in the stall";
  auto cancelled_at = std::chrono::steady_clock::now();
  // The token was passed by value; its copies share one state, so this reaches the copy the
  // running call holds.
  cancel.cancel();
  runner.join();
  return std::chrono::duration_cast<std::chrono::milliseconds>(returned - cancelled_at);
}

TEST_F(WebChatTurn, CancelDuringAStallReturnsAtOnce) {
  const std::string body = FakeWebPlatform::load_transcript("plain_text.sse");
  const std::string first_part = body.substr(0, body.find("event: ping"));
  // A stream that stalls after some text, and a request that gets no answer at all.
  for (bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "stall mid-stream" : "stall before the answer");
    if (answered) {
      // The last argument keeps the connection open after the body, which makes the stall. The
      // added delta gives the stream a text event just before it.
      web_.replay_chat(
          first_part +
              "data: "
              "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"x\"}}\n",
          {}, true);
    } else {
      web_.stall_chat();
    }
    Recorder events;
    CancellationToken cancel;
    std::optional<AppResult<StreamedTurn>> turn;
    auto took =
        cancel_and_time([&] { turn.emplace(stream(events, cancel)); },
                        [&] { return answered ? events.events().size() >= 2 : !web_.chat_requests().empty(); }, cancel);
    EXPECT_LT(took.count(), 100);
    // The outer optional shows that the call returned at all, the inner test that it returned an
    // error.
    ASSERT_TRUE(turn && !*turn);
    EXPECT_EQ(turn->error(), AppError::cancelled());
    auto names = events.summary();
    EXPECT_EQ(names.front(), "stream-start");
    EXPECT_EQ(std::count(names.begin(), names.end(), "stream-end:assistant:[]"), 0);
    // rfind with position 0 can match only at the start, so this is a prefix test that covers
    // stream-end with whatever content.
    for (const auto& n : names) EXPECT_EQ(n.rfind("stream-end", 0), std::string::npos);

    // A token of its own, since the first one is already cancelled and would end this call before
    // it reached the stall.
    CancellationToken quiet_cancel;
    std::optional<AppResult<ModelResponse>> response;
    // Without this the streamed request from above would make the condition below true at once.
    web_.server().clear_requests();
    took =
        cancel_and_time([&] { response.emplace(model().send_message(conversation(), {}, std::nullopt, quiet_cancel)); },
                        [&] { return !web_.chat_requests().empty(); }, quiet_cancel);
    EXPECT_LT(took.count(), 100);
    ASSERT_TRUE(response && !*response);
    EXPECT_EQ(response->error(), AppError::cancelled());
  }
}

// The fake sends the first 300 bytes and then keeps the connection open, so only the 400 ms limit
// can end the turn. An answer that has begun does not lift the limit, and the error has the same
// kind as a failed connection.
TEST_F(WebChatTurn, TimeLimitCoversTheWholeBody) {
  web_.replay_chat(FakeWebPlatform::load_transcript("plain_text.sse").substr(0, 300), {}, true);
  WebChatSettings settings{web_.base_url(), token()};
  settings.request_timeout = std::chrono::milliseconds(400);
  WebChatModel slow(settings);
  Recorder events;
  auto turn = slow.send_message_streaming(events, "sess-1", conversation(), {}, std::nullopt, {});
  ASSERT_FALSE(turn);
  EXPECT_EQ(turn.error().kind(), AppError::Kind::Claude);
  for (const auto& n : events.summary()) EXPECT_EQ(n.rfind("stream-end", 0), std::string::npos);
}

} // namespace
} // namespace corvella
