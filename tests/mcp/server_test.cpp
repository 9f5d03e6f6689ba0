/*
 * Drives an MCP server that runs on a thread of the test process, and checks the JSON-RPC lines it
 * writes back. Requests go into one pipe and answers come out of another through a reader with a
 * time limit, so a test can prove an order of events by the order in which answers arrive. Apart
 * from the gate, negotiation, notification and shutdown tests, a session starts with the
 * handshake, since before it the server refuses tool calls. Concurrency tests use tools that wait
 * until cancelled and record what ran in state shared with the test. The last two tests use the
 * router alone, without a server.
 */
#include "mcp/server.hpp"

#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "mcp/client.hpp"

#include "pipe_helpers.hpp"
#include "test_tools.hpp"

namespace corvella::mcp {
namespace {

using testing::Pipe;

// A server serving the test tools on a pair of pipes in a thread of this process.
class ServerHarness {
 public:
  // The reader takes its descriptor from from_server_, which is open by then because members are
  // initialised in the order of their declaration and the pipes come first.
  explicit ServerHarness(ServerOptions options = testing::make_test_options(),
                         ToolRouter router = testing::make_test_router())
      : server_(std::move(options), std::move(router)), output_(from_server_.read_end) {
    // Started in the body, not in the initialiser list, because the thread writes result_, which
    // is declared after thread_ and would not be constructed yet.
    thread_ = std::thread([this] {
      result_ = server_.serve(to_server_.read_end, from_server_.write_end);
      // Closing the write end once serve() has returned ends the stream for the reader, so a
      // waiting receive() fails at once and not only after its ten seconds.
      from_server_.close_write();
    });
  }
  // The thread has to be joined before the members go: destroying a joinable std::thread ends the
  // process, and the server still uses both pipes. After an explicit finish() this does nothing
  // more.
  ~ServerHarness() { (void)finish(); }

  // Adds the line feed that ends a message. Text with line feeds inside therefore arrives as
  // several messages, which the dispatch test uses to send many calls at once.
  void send(const std::string& line) { testing::write_all(to_server_.write_end, line + "\n"); }
  void send(const Json& message) { send(message.dump()); }
  // Needed for string literals: they convert to std::string and to Json equally well, so without
  // this overload such a call would be ambiguous.
  void send(const char* line) { send(std::string(line)); }
  Json receive() { return output_.next_message(); }
  // Returns whichever line comes next without comparing ids, so it fits only where no answer to an
  // earlier request can arrive first.
  Json call(const Json& id, const std::string& method, Json params = Json::object()) {
    send(make_request(id, method, std::move(params)));
    return receive();
  }
  // Sends both halves of the opening exchange. The notification has no answer, so nothing is read
  // after it. A failed ASSERT leaves only this function, and the calling test goes on.
  void handshake() {
    auto answer = call(0, "initialize", Json{{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()}});
    ASSERT_TRUE(answer.contains("result")) << answer;
    send(make_notification("notifications/initialized", std::nullopt));
  }
  // Closes the server's input and returns how serve() ended.
  Result<void, McpError> finish() {
    // The end of input is what makes serve() return; without it the join below would wait forever.
    // The join also makes the thread's write to result_ visible here, so no lock is needed. A
    // second call finds nothing to close or join and returns the same result.
    to_server_.close_write();
    if (thread_.joinable()) thread_.join();
    return result_;
  }
  testing::TimedLineReader& output() { return output_; }

 private:
  // The pipes stay declared before server_ and output_: they are then open when the reader is
  // built and are closed only after the server is destroyed.
  Pipe to_server_;
  Pipe from_server_;
  Server server_;
  testing::TimedLineReader output_;
  std::thread thread_;
  // Written by the serving thread when serve() returns, and read only after the join in finish().
  Result<void, McpError> result_;
};

struct BadInputCase {
  const char* name;
  std::string line;
  int code;
  // The id expected in the answer: the request's own, number or string as sent, or null when the
  // line could not be parsed or its id is not of a valid type.
  Json id;
  // Compared with the start of the message only, since some messages go on with a detail such as a
  // byte position.
  std::string message_prefix = "";
};

TEST(McpServer, AnswersBadInputWithTheProtocolsErrorAndKeepsServing) {
  // The place of a repeated key decides the answer. In the envelope or directly in params the
  // whole line is a parse error with a null id; inside the arguments, at whatever depth, it is
  // invalid params under the request's own id and names the field. A withheld tool gets the same
  // code and message start as an unknown one. The NUL case is joined from std::string parts
  // because a plain C string would end at the NUL and lose the garbage behind it.
  const std::vector<BadInputCase> cases = {
      {"not json", "this is not json", kParseError, nullptr, "Parse error"},
      {"truncated json", R"({"jsonrpc":"2.0","id":1,"meth)", kParseError, nullptr},
      {"repeated key", R"({"jsonrpc":"2.0","id":1,"id":2,"method":"ping"})", kParseError, nullptr},
      {"batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", kInvalidRequest, nullptr},
      {"scalar", "42", kInvalidRequest, nullptr},
      {"fractional id", R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", kInvalidRequest, nullptr},
      {"boolean id", R"({"jsonrpc":"2.0","id":true,"method":"ping"})", kInvalidRequest, nullptr},
      {"object id", R"({"jsonrpc":"2.0","id":{},"method":"ping"})", kInvalidRequest, nullptr},
      {"null id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", kInvalidRequest, nullptr},
      {"no jsonrpc", R"({"id":7,"method":"ping"})", kInvalidRequest, 7},
      {"wrong jsonrpc", R"({"jsonrpc":"1.0","id":"a","method":"ping"})", kInvalidRequest, "a"},
      {"method not text", R"({"jsonrpc":"2.0","id":8,"method":5})", kInvalidRequest, 8},
      {"no method", R"({"jsonrpc":"2.0","id":8})", kInvalidRequest, 8},
      {"unknown method", R"({"jsonrpc":"2.0","id":9,"method":"resources/list"})", kMethodNotFound, 9},
      {"params array", R"({"jsonrpc":"2.0","id":10,"method":"ping","params":[1]})", kInvalidParams, 10},
      {"initialize without version", R"({"jsonrpc":"2.0","id":11,"method":"initialize","params":{}})", kInvalidParams,
       11},
      {"call without name", R"({"jsonrpc":"2.0","id":12,"method":"tools/call","params":{}})", kInvalidParams, 12},
      {"unknown tool", R"({"jsonrpc":"2.0","id":13,"method":"tools/call","params":{"name":"nope"}})", kInvalidParams,
       13, "tool not found"},
      {"withheld tool", R"({"jsonrpc":"2.0","id":14,"method":"tools/call","params":{"name":"hidden"}})", kInvalidParams,
       14, "tool not found"},
      {"arguments not an object",
       R"({"jsonrpc":"2.0","id":15,"method":"tools/call","params":{"name":"echo","arguments":"x"}})", kInvalidParams,
       15, "failed to deserialize parameters: "},
      {"tool error answer", R"({"jsonrpc":"2.0","id":16,"method":"tools/call","params":{"name":"env"}})",
       kInvalidParams, 16, "failed to deserialize parameters: missing field `name`"},
      {"throwing tool", R"({"jsonrpc":"2.0","id":17,"method":"tools/call","params":{"name":"throw"}})", kInternalError,
       17},
      {"string id kept", R"({"jsonrpc":"2.0","id":"x-1","method":"nope"})", kMethodNotFound, "x-1"},
      {"repeated argument",
       R"({"jsonrpc":"2.0","id":18,"method":"tools/call","params":{"name":"echo","arguments":{"x":1,"x":2}}})",
       kInvalidParams, 18, "failed to deserialize parameters: duplicate field `x`"},
      {"repeated key inside an argument",
       R"({"jsonrpc":"2.0","id":"r","method":"tools/call","params":{"name":"echo","arguments":{"o":{"k":1,"k":2}}}})",
       kInvalidParams, "r", "failed to deserialize parameters: duplicate field `k`"},
      {"repeated params member",
       R"({"jsonrpc":"2.0","id":19,"method":"tools/call","params":{"name":"echo","name":"env"}})", kParseError, nullptr,
       "Parse error: repeated key"},
      {"150,000 levels of arguments",
       R"({"jsonrpc":"2.0","id":20,"method":"tools/call","params":{"name":"echo","arguments":{"a":)" +
           std::string(150000, '[') + std::string(150000, ']') + "}}}",
       kParseError, nullptr, "Parse error: nesting deeper than 512 levels at byte "},
      {"garbage after a NUL", std::string(R"({"jsonrpc":"2.0","id":21,"method":"ping"})") + '\0' + "garbage",
       kParseError, nullptr, "Parse error: syntax error - invalid character NUL"},
  };
  // One session serves all cases, so a line that ended it would fail the cases after it. The
  // handshake comes first, or the refusal for an uninitialised session would hide the errors
  // expected here.
  ServerHarness harness;
  harness.handshake();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    harness.send(c.line);
    auto answer = harness.receive();
    // Has to stop the test: reading the message as a string further down would throw if there were
    // no error object.
    ASSERT_TRUE(answer.contains("error")) << answer;
    EXPECT_EQ(answer["error"]["code"], c.code);
    EXPECT_EQ(answer["id"], c.id);
    // With a start position of 0, rfind can match only at the very beginning, so a result of 0
    // means that the message starts with the prefix.
    EXPECT_EQ(answer["error"]["message"].get<std::string>().rfind(c.message_prefix, 0), 0u) << answer;
    EXPECT_FALSE(answer.contains("result"));
  }
  // Also shows that no case produced a second answer: a leftover error would be read here in place
  // of the pong and has no result.
  auto pong = harness.call(99, "ping");
  EXPECT_EQ(pong["result"], Json::object());
  EXPECT_TRUE(harness.finish().has_value());
}

TEST(McpServer, AllowsOnlyPingBeforeInitialize) {
  ServerHarness harness;
  // resources/list is a method the server does not know, yet here it gets the session error and
  // not kMethodNotFound, so the check of the session comes before the lookup of the method.
  const std::vector<std::pair<std::string, Json>> refused = {
      {"tools/list", Json::object()},
      {"tools/call", Json{{"name", "echo"}, {"arguments", Json{{"a", 1}}}}},
      {"resources/list", Json::object()},
  };
  int id = 1;
  for (const auto& [method, params] : refused) {
    SCOPED_TRACE(method);
    auto answer = harness.call(id, method, params);
    EXPECT_EQ(answer["id"], id);
    EXPECT_EQ(answer["error"]["code"], kInvalidRequest) << answer;
    EXPECT_EQ(answer["error"]["message"],
              "Invalid request: the session is not initialised; only ping may come before initialize");
    ++id;
  }
  EXPECT_EQ(harness.call(id++, "ping")["result"], Json::object());
  // The same session goes on, which shows that the refusals did no lasting harm: the echo call
  // refused above now succeeds.
  harness.handshake();
  EXPECT_EQ(harness.call(id++, "tools/call",
                         Json{{"name", "echo"}, {"arguments", Json{{"a", 1}}}})["result"]["structuredContent"],
            Json({{"a", 1}}));
}

// Collects the log records of every level while alive.
class LogRecords {
 public:
  // Replaces the default logger of the whole process, after keeping the old one for the
  // destructor. The sink holds the last 1000 records and drops older ones. It is the locking kind,
  // as server threads may log while the test reads.
  LogRecords() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000)), previous_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    // A new spdlog logger starts at info level, which would drop debug and trace records before
    // they reach the sink.
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~LogRecords() { spdlog::set_default_logger(previous_); }
  std::vector<std::string> lines() const { return sink_->last_formatted(); }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

TEST(McpServer, AParseErrorNamesThePositionAndTheReasonNeverTheLine) {
  // The name and the long run of n are the marks searched for in the log. The run ends just before
  // the faulty byte, so even a short excerpt around the error would show it.
  const std::string sql =
      "SELECT * FROM patient WHERE name = 'Erika Mustermann' AND note = '" + std::string(5000, 'n') + "'";
  const std::string prefix =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"sql":")";
  // Declared before the harness and so destroyed after it: the server's thread has ended by the
  // time the old logger comes back.
  LogRecords logs;
  ServerHarness harness;
  harness.handshake();
  // The byte 0xff never occurs in UTF-8. As prefix.size() + sql.size() bytes stand before it, that
  // sum is its offset counted from 0, which the message must name.
  harness.send(prefix + sql + "\xff\"}}}");
  auto answer = harness.receive();
  EXPECT_EQ(answer["id"], nullptr);
  EXPECT_EQ(answer["error"]["code"], kParseError);
  EXPECT_EQ(answer["error"]["message"],
            "Parse error: syntax error while parsing value - invalid string: ill-formed UTF-8 byte at byte " +
                std::to_string(prefix.size() + sql.size()));
  EXPECT_EQ(harness.call(2, "ping")["result"], Json::object());
  // Without this flag the two searches in the loop would also pass on a log that recorded nothing.
  bool logged = false;
  for (const auto& line : logs.lines()) {
    EXPECT_EQ(line.find("Mustermann"), std::string::npos) << line.substr(0, 300);
    EXPECT_EQ(line.find("nnnn"), std::string::npos) << line.substr(0, 300);
    logged = logged || line.find("a line that is not JSON") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

// If the limits differed, one side could write a line that the other refuses. The shared value is
// 64 * 1024 * 1024 = 67,108,864 bytes.
TEST(McpServer, ServerAndClientShareTheLineLimit) {
  EXPECT_EQ(ServerOptions{}.max_message_bytes, kMaxMessageBytes);
  EXPECT_EQ(ClientOptions{}.max_message_bytes, kMaxMessageBytes);
  EXPECT_EQ(kMaxMessageBytes, 64u * 1024 * 1024);
}

TEST(McpServer, TwoHundredGarbageLinesThenAValidCallStillAnswers) {
  ServerHarness harness;
  harness.handshake();
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<std::string> garbage;
  for (int i = 0; i < 200; ++i) {
    std::string line;
    // Fifty lines of each kind. With i = 5 the object breaks off after "method":, with i = 6 the
    // JSON is valid but has the array [6] as its id, and with i = 7 the line is ]]]}}}7. All must
    // be answered with a null id.
    switch (i % 4) {
      case 0: // random bytes, without line feeds, never blank
        for (int k = 0; k < 40; ++k) {
          char c = static_cast<char>(random() % 256);
          // A line feed would split the line in two and bring two answers, and the loop below
          // counts on exactly one for each line.
          line.push_back(c == '\n' ? 'n' : c);
        }
        line.push_back('#');
        break;
      case 1:
        line = R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":)";
        break;
      case 2:
        line = R"({"jsonrpc":"2.0","id":[)" + std::to_string(i) + R"(],"method":"tools/call"})";
        break;
      default:
        line = "]]]}}}" + std::to_string(i);
    }
    garbage.push_back(line);
  }
  // Written from another thread so neither side can block the other on a full pipe.
  std::thread writer([&] {
    for (const auto& line : garbage) harness.send(line);
    harness.send(make_request(1000, "tools/call", Json{{"name", "echo"}, {"arguments", Json{{"n", 1000}}}}));
  });
  // Errors are counted before the valid answer is read: the call is the last line sent, so its
  // answer comes after the 200 errors.
  for (int i = 0; i < 200; ++i) {
    auto answer = harness.receive();
    ASSERT_TRUE(answer.contains("error")) << "line " << i << ": " << answer;
    EXPECT_TRUE(answer["id"].is_null());
  }
  auto answer = harness.receive();
  writer.join();
  EXPECT_EQ(answer["id"], 1000);
  EXPECT_EQ(answer["result"]["structuredContent"], Json({{"n", 1000}}));
}

TEST(McpServer, RefusesAnOversizedMessageAndReadsHugeArgumentsWithinTheLimit) {
  ServerOptions options = testing::make_test_options();
  // The limit lies between the two payloads: 3 MiB of text with its envelope fits into 4 MiB,
  // while the doubled text of 6 MiB does not.
  options.max_message_bytes = 4 * 1024 * 1024;
  ServerHarness harness(options);
  harness.handshake();
  const std::string big(3 * 1024 * 1024, 'a');
  // These messages are far larger than a pipe holds. Writing them from the reading thread could
  // block both sides, the server on its echo and the test on its next request.
  std::thread writer([&] {
    harness.send(make_request(1, "tools/call", Json{{"name", "echo"}, {"arguments", Json{{"big", big}}}}));
    harness.send(make_request(2, "tools/call", Json{{"name", "echo"}, {"arguments", Json{{"big", big + big}}}}));
    harness.send(make_request(3, "ping", std::nullopt));
  });
  // The echo runs on a worker while the reader refuses the next line, so the answers may come in
  // either order.
  std::optional<Json> echoed, refused, pong;
  for (int i = 0; i < 3; ++i) {
    auto answer = harness.receive();
    // Answers are told apart by id. The refused line is answered with a null id, not with 2, so it
    // falls into the last branch.
    if (answer["id"] == 1)
      echoed = answer;
    else if (answer["id"] == 3)
      pong = answer;
    else
      refused = answer;
  }
  ASSERT_TRUE(echoed && refused && pong);
  EXPECT_EQ((*echoed)["result"]["structuredContent"]["big"].get<std::string>().size(), big.size());
  EXPECT_EQ((*refused)["error"]["code"], kInvalidRequest);
  EXPECT_TRUE((*refused)["id"].is_null());
  writer.join();
}

TEST(McpServer, NegotiatesTheProtocolRevision) {
  // A revision the server knows is answered unchanged; an unknown one such as 1999-01-01 gets
  // 2025-11-25, the newest in this table.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"}, {"2025-06-18", "2025-06-18"},
      {"2025-11-25", "2025-11-25"}, {"1999-01-01", "2025-11-25"}, {"", "2025-11-25"},
  };
  ServerHarness harness;
  int id = 1;
  for (const auto& [asked, answered] : cases) {
    // All cases share one session that never confirms with notifications/initialized, so the
    // server must answer a repeated initialize in full each time.
    auto answer = harness.call(id++, "initialize", Json{{"protocolVersion", asked}, {"capabilities", Json::object()}});
    const auto& result = answer["result"];
    EXPECT_EQ(result["protocolVersion"], answered) << asked;
    EXPECT_EQ(result["serverInfo"], Json({{"name", "mcp-test-server"}, {"version", "1.2.3"}}));
    EXPECT_EQ(result["capabilities"], Json({{"tools", Json::object()}}));
    EXPECT_EQ(result["instructions"], "test instructions");
  }
}

TEST(McpServer, ListsToolsByNameWithoutWithheldOnesAndCallsThem) {
  ServerHarness harness;
  harness.handshake();
  auto answer = harness.call(1, "tools/list");
  std::vector<std::string> names;
  for (const auto& tool : answer["result"]["tools"]) names.push_back(tool["name"]);
  // The names come sorted, and the withheld tool "hidden" is missing. The indexes below rely on
  // this order: 0 is echo and 1 is env.
  EXPECT_EQ(names, (std::vector<std::string>{"echo", "env", "exit", "fail", "rendezvous", "sleep", "throw"}));
  const auto& echo = answer["result"]["tools"][0];
  EXPECT_EQ(echo["inputSchema"], Json({{"type", "object"}}));
  EXPECT_EQ(echo["outputSchema"], Json({{"type", "object"}}));
  EXPECT_FALSE(answer["result"]["tools"][1].contains("outputSchema"));

  auto echoed = harness.call(2, "tools/call", Json{{"name", "echo"}, {"arguments", Json{{"b", 1}, {"a", "x"}}}});
  const auto& result = echoed["result"];
  EXPECT_EQ(result["structuredContent"], Json({{"a", "x"}, {"b", 1}}));
  // The text block carries the structured content again as JSON text. Its keys are sorted, so a
  // comes before b although the call sent b first.
  EXPECT_EQ(result["content"], Json::array({Json{{"type", "text"}, {"text", R"({"a":"x","b":1})"}}}));
  EXPECT_EQ(result["isError"], false);

  // A call without arguments reaches the tool as an empty object and is not an error.
  auto no_arguments = harness.call(3, "tools/call", Json{{"name", "echo"}});
  EXPECT_EQ(no_arguments["result"]["structuredContent"], Json::object());

  // A tool that reports its own failure gives a normal result with isError set. That differs from
  // a JSON-RPC error, which the bad input test expects for missing fields and for a tool that
  // throws.
  auto failed = harness.call(4, "tools/call", Json{{"name", "fail"}, {"arguments", Json::object()}});
  EXPECT_EQ(failed["result"]["isError"], true);
  EXPECT_EQ(failed["result"]["content"][0]["text"], "it failed");
}

TEST(McpServer, NotificationsGetNoAnswer) {
  ServerHarness harness;
  harness.send(make_notification("notifications/initialized", std::nullopt));
  harness.send(make_notification("notifications/whatever", Json{{"x", 1}}));
  harness.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":12345}})");
  harness.send(R"({"jsonrpc":"2.0","id":77,"result":{}})"); // a stray response
  // The ping's answer must be the first line to arrive. An answer to any of the four messages
  // above, including the cancellation of an unknown request, would be read here with another id.
  EXPECT_EQ(harness.call(5, "ping")["id"], 5);
}

TEST(McpServer, RunsToolCallsConcurrently) {
  ServerHarness harness;
  harness.handshake();
  // Each rendezvous call returns only once both are inside the server at the same time.
  harness.send(make_request(1, "tools/call", Json{{"name", "rendezvous"}}));
  harness.send(make_request(2, "tools/call", Json{{"name", "rendezvous"}}));
  // A set, because the two calls may finish in either order.
  std::set<int> ids;
  for (int i = 0; i < 2; ++i) {
    auto answer = harness.receive();
    ids.insert(answer["id"].get<int>());
    EXPECT_EQ(answer["result"]["structuredContent"]["met"], true) << answer;
  }
  EXPECT_EQ(ids, (std::set<int>{1, 2}));

  // A slow call does not hold up a ping.
  harness.send(make_request(3, "tools/call", Json{{"name", "sleep"}, {"arguments", Json{{"ms", 1500}}}}));
  // The sleep was sent first and takes 1500 ms, so reading 4 before 3 proves that the ping did not
  // wait for it.
  EXPECT_EQ(harness.call(4, "ping")["id"], 4);
  EXPECT_EQ(harness.receive()["id"], 3);
}

// A router with one tool of each dispatch: "hold" waits on the workers until cancelled (counting how many
// hold at once), "at_once" answers on the reading thread, "in_line" notes the order in which its calls
// run, "hold_in_line" waits in the in-order lane until cancelled; and one "where_..." tool of each
// dispatch that answers with the thread it ran on.
struct DispatchTools {
  // Shared pointers, because the handlers run on server threads after router() has returned: they
  // capture copies and so change the same objects that the test reads. This mutex guards the other
  // three.
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<int>> ran = std::make_shared<std::vector<int>>();
  std::shared_ptr<int> holding = std::make_shared<int>(0);
  // The highest value that holding reached, kept because holding itself falls back to 0 once the
  // calls end.
  std::shared_ptr<int> most_holding = std::make_shared<int>(0);

  ToolRouter router() const {
    ToolRouter router;
    const Json schema{{"type", "object"}};
    EXPECT_TRUE(router.add(ToolEntry{"hold", "", schema, std::nullopt},
                           [mutex = mutex, holding = holding, most = most_holding](
                               const Json&, const CallContext& context) -> ToolOutcome {
                             {
                               // The lock covers only the counting and is released before the
                               // wait. Held longer, it would keep a second hold from being counted
                               // and would block in_line, which takes the same mutex.
                               std::lock_guard lock(*mutex);
                               *most = std::max(*most, ++*holding);
                             }
                             (void)context.cancel.sleep_for(std::chrono::seconds(60));
                             // Reached when the call is cancelled, or after 60 seconds at the
                             // latest. The lock is taken again because other calls may be counting
                             // at the same moment.
                             std::lock_guard lock(*mutex);
                             --*holding;
                             return ToolCallResult::from_record(Json::object());
                           }));
    const std::pair<const char*, Dispatch> where[] = {
        {"where_at_once", Dispatch::Immediate}, {"where_pool", Dispatch::Pool}, {"where_in_line", Dispatch::InOrder}};
    for (const auto& [name, dispatch] : where) {
      EXPECT_TRUE(router.add(
          ToolEntry{name, "", schema, std::nullopt},
          [](const Json& args, const CallContext& context) -> ToolOutcome {
            // With hold set, the call keeps its thread until cancelled, so that a test can see
            // which thread reads in the meantime.
            if (args.value("hold", false)) (void)context.cancel.sleep_for(std::chrono::seconds(60));
            // A thread id cannot be stored in JSON, so its hash stands for it; the same thread
            // always gives the same number.
            return ToolCallResult::from_record(
                Json{{"thread", std::hash<std::thread::id>{}(std::this_thread::get_id())}});
          },
          dispatch));
    }
    EXPECT_TRUE(router.add(
        ToolEntry{"at_once", "", schema, std::nullopt},
        [](const Json&, const CallContext&) -> ToolOutcome { return ToolCallResult::from_record(Json::object()); },
        Dispatch::Immediate));
    EXPECT_TRUE(router.add(
        ToolEntry{"in_line", "", schema, std::nullopt},
        [mutex = mutex, ran = ran](const Json& args, const CallContext&) -> ToolOutcome {
          std::lock_guard lock(*mutex);
          // A call without n is noted as -1, so it would stand out in the recorded order.
          ran->push_back(args.value("n", -1));
          return ToolCallResult::from_record(Json::object());
        },
        Dispatch::InOrder));
    EXPECT_TRUE(router.add(
        ToolEntry{"hold_in_line", "", schema, std::nullopt},
        [](const Json&, const CallContext& context) -> ToolOutcome {
          (void)context.cancel.sleep_for(std::chrono::seconds(60));
          // Tells a wait ended by cancellation from one that ran out its 60 seconds.
          return ToolCallResult::from_record(Json{{"cancelled", context.cancel.is_cancelled()}});
        },
        Dispatch::InOrder));
    return router;
  }
};

TEST(McpServer, ImmediateToolsAnswerWhileEveryWorkerIsBusyAndInOrderToolsRunInTheOrderRead) {
  DispatchTools tools;
  ServerOptions options = testing::make_test_options();
  // Two workers for three held calls: both are taken and the third call waits, so a tool that
  // needed a worker could not answer now.
  options.worker_threads = 2;
  ServerHarness harness(options, tools.router());
  harness.handshake();
  // More held calls than workers, then calls of the other two kinds, all in one write.
  std::string lines;
  for (int i = 0; i < 3; ++i)
    lines += make_request("hold" + std::to_string(i), "tools/call", Json{{"name", "hold"}}).dump() + "\n";
  for (int i = 0; i < 8; ++i) {
    lines += make_request(i, "tools/call", Json{{"name", "in_line"}, {"arguments", Json{{"n", i}}}}).dump() + "\n";
  }
  // No line feed here, as send() adds the last one.
  lines += make_request("now", "tools/call", Json{{"name", "at_once"}}).dump();
  harness.send(lines);
  // The in-line answers come in the order read; the immediate one may come anywhere among them.
  std::vector<Json> in_line;
  bool answered_now = false;
  // Nine answers are due, eight in_line and one at_once. The held calls cannot be among them,
  // since they are cancelled only further down.
  for (int i = 0; i < 9; ++i) {
    const Json id = harness.receive()["id"];
    if (id == "now") {
      answered_now = true;
    } else {
      in_line.push_back(id);
    }
  }
  EXPECT_TRUE(answered_now);
  EXPECT_EQ(in_line, (std::vector<Json>{0, 1, 2, 3, 4, 5, 6, 7}));
  {
    std::lock_guard lock(*tools.mutex);
    // The answers above show the order of writing; this shows the order in which the handlers ran.
    // Every in_line call has been answered by now, so the list is complete.
    EXPECT_EQ(*tools.ran, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  }
  // Cancelling ends the held calls, and each is still answered, including the one that was waiting
  // for a worker.
  for (int i = 0; i < 3; ++i) {
    harness.send(make_notification("notifications/cancelled", Json{{"requestId", "hold" + std::to_string(i)}}));
  }
  std::set<std::string> held;
  for (int i = 0; i < 3; ++i) held.insert(harness.receive()["id"].get<std::string>());
  EXPECT_EQ(held, (std::set<std::string>{"hold0", "hold1", "hold2"}));
}

// Reading goes on while an in-order call runs, or the cancellation of that call would never be read.
TEST(McpServer, KeepsReadingWhileAnInOrderCallRunsAndQueuesTheNextBehindIt) {
  DispatchTools tools;
  ServerHarness harness(testing::make_test_options(), tools.router());
  harness.handshake();
  // The second round shows that the lane works again after a cancelled call. The id "queued" can
  // be used again because its first call has been answered.
  for (int round = 0; round < 2; ++round) {
    const std::string held = "held" + std::to_string(round);
    harness.send(make_request(held, "tools/call", Json{{"name", "hold_in_line"}}));
    harness.send(make_request("queued", "tools/call", Json{{"name", "in_line"}, {"arguments", Json{{"n", round}}}}));
    EXPECT_EQ(harness.call("ping", "ping")["id"], "ping");
    EXPECT_EQ(harness.call("now", "tools/call", Json{{"name", "at_once"}})["id"], "now");
    {
      std::lock_guard lock(*tools.mutex);
      // Only earlier rounds may have added an entry: none in round 0, one in round 1.
      EXPECT_EQ(tools.ran->size(), static_cast<std::size_t>(round)) << "the queued call ran before the held one ended";
    }
    harness.send(make_notification("notifications/cancelled", Json{{"requestId", held}}));
    // The held call answers first and the queued one after it, as the lane runs one call after the
    // other.
    const Json first = harness.receive();
    EXPECT_EQ(first["id"], held);
    EXPECT_EQ(first["result"]["structuredContent"]["cancelled"], true);
    EXPECT_EQ(harness.receive()["id"], "queued");
  }
  std::lock_guard lock(*tools.mutex);
  EXPECT_EQ(*tools.ran, (std::vector<int>{0, 1}));
}

// A call whose lane is free runs on the thread that read it, with no hand-over; the reading goes to
// another thread while it runs (here after the first calls: once the watching thread finds the reading
// left with it), so a call that runs long does not stop the reading.
TEST(McpServer, RunsACallOnTheThreadThatReadItWhenItsLaneIsFree) {
  DispatchTools tools;
  ServerHarness harness(testing::make_test_options(), tools.router());
  harness.handshake();
  // The name of the tool serves as the request id too, which works because each call is answered
  // before the next is sent.
  auto thread_of = [&](const char* tool) {
    const Json answer = harness.call(tool, "tools/call", Json{{"name", tool}});
    return answer["result"]["structuredContent"]["thread"];
  };
  for (const char* tool : {"where_pool", "where_in_line"}) {
    for (int round = 0; round < 3; ++round) {
      // An immediate tool runs on the reading thread, so its answer tells which thread reads now.
      // It is asked in each round because the reading may have moved since.
      const Json reading = thread_of("where_at_once");
      EXPECT_EQ(thread_of(tool), reading) << tool << " ran on another thread than the one that read it";
    }
    const Json reading = thread_of("where_at_once");
    harness.send(make_request("held", "tools/call", Json{{"name", tool}, {"arguments", Json{{"hold", true}}}}));
    // The held call keeps the thread that read it, so a different thread must have read this
    // request.
    EXPECT_NE(thread_of("where_at_once"), reading) << "the reading stayed with the thread that runs " << tool;
    harness.send(make_notification("notifications/cancelled", Json{{"requestId", "held"}}));
    // The thread is reported only when the held call ends, and must be the one that was reading
    // when the call was sent.
    EXPECT_EQ(harness.receive()["result"]["structuredContent"]["thread"], reading) << tool;
  }
}

// Calls run on the threads that read them, yet no more run at once than the lane allows, and no more wait
// than its capacity: the one beyond is answered busy, the waiting one runs once a place is free.
TEST(McpServer, KeepsTheLimitsOfEachLane) {
  DispatchTools tools;
  ServerOptions options = testing::make_test_options();
  options.worker_threads = 2;
  // Counts running and waiting calls together: 0 and 1 run on the two workers, 2 waits, and 3
  // finds three calls in the lane and is refused.
  options.max_in_flight = 3;
  ServerHarness harness(options, tools.router());
  harness.handshake();
  for (int i = 0; i < 4; ++i) harness.send(make_request(i, "tools/call", Json{{"name", "hold"}}));
  // The busy answer has to come first, as the three accepted calls end only when cancelled.
  const Json busy = harness.receive();
  EXPECT_EQ(busy["id"], 3);
  EXPECT_EQ(busy["error"]["code"], kServerBusy);
  EXPECT_EQ(harness.call("ping", "ping")["id"], "ping");
  // The ids are sent as numbers, like those of the calls they cancel. Call 2 must be answered too,
  // though it had to wait for a place.
  for (int i = 0; i < 3; ++i) harness.send(make_notification("notifications/cancelled", Json{{"requestId", i}}));
  std::set<int> answered;
  for (int i = 0; i < 3; ++i) answered.insert(harness.receive()["id"].get<int>());
  EXPECT_EQ(answered, (std::set<int>{0, 1, 2}));
  std::lock_guard lock(*tools.mutex);
  // Exactly 2: both places were used at once, and the waiting call never ran beside the other two.
  EXPECT_EQ(*tools.most_holding, 2);
}

TEST(McpServer, CancelledNotificationCancelsTheRunningCall) {
  ServerHarness harness;
  harness.handshake();
  const auto started = std::chrono::steady_clock::now();
  harness.send(make_request("slow", "tools/call", Json{{"name", "sleep"}, {"arguments", Json{{"ms", 60000}}}}));
  // The same id while the call runs is refused.
  harness.send(make_request("slow", "ping", std::nullopt));
  EXPECT_EQ(harness.receive()["result"], Json::object()); // ping is answered at once, not tracked
  harness.send(make_request("slow", "tools/call", Json{{"name", "echo"}}));
  EXPECT_EQ(harness.receive()["error"]["code"], kInvalidRequest);
  // Also shows that the refused call did not take over the id: the cancellation still reaches the
  // first call.
  harness.send(make_notification("notifications/cancelled", Json{{"requestId", "slow"}, {"reason", "test"}}));
  auto answer = harness.receive();
  EXPECT_EQ(answer["id"], "slow");
  EXPECT_EQ(answer["result"]["structuredContent"]["cancelled"], true);
  // The sleep was asked to last 60 seconds, so an end within 30 can only come from the
  // cancellation.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

TEST(McpServer, EndsWithAnErrorWhenTheInputClosesBeforeTheHandshake) {
  {
    ServerHarness harness;
    auto ended = harness.finish();
    ASSERT_FALSE(ended.has_value());
    EXPECT_EQ(ended.error().kind, McpError::Kind::Closed);
  }
  {
    ServerHarness harness;
    // An answered initialize is not enough: until the client sends notifications/initialized, the
    // end of input counts as an error.
    harness.call(1, "initialize", Json{{"protocolVersion", "2025-06-18"}});
    EXPECT_FALSE(harness.finish().has_value()); // initialized never confirmed
  }
  {
    ServerHarness harness;
    harness.handshake();
    EXPECT_TRUE(harness.finish().has_value());
  }
}

TEST(McpServer, DeliversTheAnswerOfACallStillRunningWhenTheInputCloses) {
  ServerHarness harness;
  harness.handshake();
  harness.send(make_request(1, "tools/call", Json{{"name", "sleep"}, {"arguments", Json{{"ms", 300}}}}));
  // finish() blocks until serve() returns, so it runs on a second thread while this one reads the
  // answer. The 300 ms sleep leaves time for the input to close while the call runs.
  std::thread closer([&] { EXPECT_TRUE(harness.finish().has_value()); });
  auto answer = harness.receive();
  closer.join();
  EXPECT_EQ(answer["id"], 1);
  // The end of input does not cancel the running call; it sleeps to its end and reports so.
  EXPECT_EQ(answer["result"]["structuredContent"]["cancelled"], false);
}

TEST(ToolRouter, RefusesAnInputSchemaThatIsNotAnObjectSchema) {
  ToolRouter router;
  auto handler = [](const Json&, const CallContext&) -> ToolOutcome { return ToolCallResult{}; };
  EXPECT_FALSE(router.add(ToolEntry{"a", "", Json{{"type", "array"}}, std::nullopt}, handler).has_value());
  EXPECT_FALSE(router.add(ToolEntry{"b", "", Json::array(), std::nullopt}, handler).has_value());
  // An object without "type" is refused as well: the schema has to say "type": "object" itself.
  EXPECT_FALSE(router.add(ToolEntry{"c", "", Json::object(), std::nullopt}, handler).has_value());
  EXPECT_TRUE(router.add(ToolEntry{"d", "", Json{{"type", "object"}}, std::nullopt}, handler).has_value());
  // Only "d" is listed, so a refused entry leaves nothing behind in the router.
  EXPECT_EQ(router.list().size(), 1u);
}

TEST(ToolRouter, SortsNamesByteByByte) {
  ToolRouter router;
  auto handler = [](const Json&, const CallContext&) -> ToolOutcome { return ToolCallResult{}; };
  for (const char* name : {"vireon_import_todovorlagen", "vireon_import_todo_links", "Zeta", "vireon_import", "a"}) {
    ASSERT_TRUE(router.add(ToolEntry{name, "", Json{{"type", "object"}}, std::nullopt}, handler).has_value());
  }
  std::vector<std::string> names;
  for (const auto& entry : router.list()) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "a", "vireon_import", "vireon_import_todo_links",
                                             "vireon_import_todovorlagen"}));
}

} // namespace
} // namespace corvella::mcp
