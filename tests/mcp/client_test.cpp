/*
 * Runs the MCP client against three kinds of peer: a child process, a server whose lines the test
 * writes by hand, and a Server on a thread of this process. A session is initialized before its
 * tools are called; the hand-played server skips this because it sees nothing but pings. Each
 * request has its own time limit and yields either a value or an McpError, whose kind separates
 * remote errors, timeouts, cancels and a closed connection. In the pipe tests the client takes
 * over two descriptors, and the test sets its own copies to -1 so that they are not closed twice.
 */
#include "mcp/client.hpp"

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "mcp/server.hpp"
#include "pipe_helpers.hpp"
#include "support/wait.hpp"
#include "test_tools.hpp"

namespace corvella::mcp {
namespace {

using namespace std::chrono_literals;

// The link names the running binary itself, so the server is found whatever the working directory
// is.
ChildSpec test_server_spec() {
  // The test server is built beside this test program.
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  ChildSpec spec;
  spec.program = (self.parent_path() / "mcp_test_server").string();
  spec.environment = {{"MCP_TEST_VALUE", "from the parent"}, {"SPDLOG_LEVEL", "off"}};
  return spec;
}

// Uses EXPECT because the fatal ASSERT macros need a function that returns void. A failed spawn
// gives null, so callers assert on the pointer before using it; a failed initialize is recorded,
// but the client is still returned.
std::unique_ptr<Client> started_client() {
  auto client = Client::spawn(test_server_spec());
  EXPECT_TRUE(client.has_value()) << client.error().to_string();
  if (!client) return nullptr;
  auto init = (*client)->initialize(5s);
  EXPECT_TRUE(init.has_value()) << init.error().to_string();
  return std::move(client).value();
}

TEST(McpClient, RoundTripWithAChildProcess) {
  auto client = Client::spawn(test_server_spec());
  ASSERT_TRUE(client.has_value()) << client.error().to_string();
  auto init = (*client)->initialize(5s);
  ASSERT_TRUE(init.has_value()) << init.error().to_string();
  EXPECT_EQ(init->server_name, "mcp-test-server");
  EXPECT_EQ(init->server_version, "1.2.3");
  EXPECT_EQ(init->protocol_version, std::string(kLatestProtocolVersion));
  EXPECT_EQ(init->instructions, "test instructions");

  auto tools = (*client)->list_tools(5s);
  ASSERT_TRUE(tools.has_value()) << tools.error().to_string();
  ASSERT_EQ(tools->size(), 7u);
  EXPECT_EQ((*tools)[0].name, "echo");
  EXPECT_EQ((*tools)[0].output_schema, Json({{"type", "object"}}));

  auto echoed = (*client)->call_tool("echo", Json{{"k", "v"}}, 5s);
  ASSERT_TRUE(echoed.has_value()) << echoed.error().to_string();
  EXPECT_FALSE(echoed->is_error);
  EXPECT_EQ(echoed->structured_content, Json({{"k", "v"}}));
  EXPECT_EQ(echoed->joined_text(), R"({"k":"v"})");
  EXPECT_TRUE((*client)->ping(5s).has_value());
}

TEST(McpClient, GivesTheChildExactlyTheEnvironmentAsked) {
  auto client = started_client();
  ASSERT_TRUE(client);
  auto value = client->call_tool("env", Json{{"name", "MCP_TEST_VALUE"}}, 5s);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->structured_content, Json({{"value", "from the parent"}}));
  ::setenv("MCP_TEST_PARENT_ONLY", "1", 1);
  auto other = client->call_tool("env", Json{{"name", "MCP_TEST_PARENT_ONLY"}}, 5s);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->structured_content, Json({{"value", nullptr}}));
}

// One client goes through a remote error, a timeout and a cancel in turn. The echo at the end
// shows that none of them closed the session.
TEST(McpClient, ErrorsOfTheServerAndTimeoutsAreErrorsAndTheSessionGoesOn) {
  auto client = started_client();
  ASSERT_TRUE(client);
  auto missing = client->call_tool("nope", Json::object(), 5s);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, McpError::Kind::Remote);
  EXPECT_EQ(missing.error().code, kInvalidParams);
  EXPECT_EQ(missing.error().message, "tool not found");

  // The tool is asked to sleep for 30 s, so a result after 200 ms can come from nothing but the
  // client's own limit.
  auto slow = client->call_tool("sleep", Json{{"ms", 30000}}, 200ms);
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error().kind, McpError::Kind::Timeout);

  CancellationToken cancel;
  // Taken here, before the second thread starts, because inside the lambda it would name the
  // canceller instead of the thread that makes the call.
  const pid_t calling_thread = corvella::test::current_thread_id();
  bool cancelled_a_waiting_call = false;
  std::thread canceller([&] {
    // Cancel only once the call below waits for its answer, so the cancel ends a call in flight.
    cancelled_a_waiting_call =
        corvella::test::eventually([&] { return corvella::test::thread_is_blocked(calling_thread); });
    cancel.cancel();
  });
  // The 20 s limit is shorter than the 30 s sleep, so a cancel without effect would show up as
  // Timeout and fail the check on the kind below.
  auto cancelled = client->call_tool("sleep", Json{{"ms", 30000}}, 20s, &cancel);
  canceller.join();
  EXPECT_TRUE(cancelled_a_waiting_call);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind, McpError::Kind::Cancelled);

  auto after = client->call_tool("echo", Json{{"still", true}}, 5s);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->structured_content, Json({{"still", true}}));
}

// Each call carries its own pair of t and i, so an answer handed to the wrong thread does not
// match and is not counted. 8 threads with 25 calls each must give 200 matches.
TEST(McpClient, ManyThreadsShareOneClient) {
  auto client = started_client();
  ASSERT_TRUE(client);
  std::vector<std::thread> threads;
  std::atomic<int> matched{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        auto answer = client->call_tool("echo", Json{{"t", t}, {"i", i}}, 10s);
        if (answer && answer->structured_content == Json({{"i", i}, {"t", t}})) ++matched;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(matched.load(), 200);
}

// The child ends while the call is waiting, so that call itself must fail with Closed and name the
// exit status. The status stays available from child_exit afterwards, and later calls fail with
// Closed too instead of running into their time limit.
TEST(McpClient, NoticesTheChildsExit) {
  auto client = started_client();
  ASSERT_TRUE(client);
  auto answer = client->call_tool("exit", Json::object(), 5s);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind, McpError::Kind::Closed);
  EXPECT_NE(answer.error().message.find("exited with status 3"), std::string::npos) << answer.error().message;
  EXPECT_FALSE(client->is_connected());
  auto exit = client->child_exit();
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->code, 3);
  auto later = client->call_tool("echo", Json::object(), 1s);
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().kind, McpError::Kind::Closed);
}

TEST(McpClient, TheChildEndsCleanlyWhenTheClientGoes) {
  auto spawned = Client::spawn(test_server_spec());
  ASSERT_TRUE(spawned.has_value());
  auto client = std::move(spawned).value();
  ASSERT_TRUE(client->initialize(5s).has_value());
  // Copied out now because the client is gone by the time the pid is checked.
  const pid_t pid = *client->child_pid();
  client.reset();
  // Signal 0 delivers nothing and just tests whether the pid exists. A child that has exited but
  // has not been waited for still exists, so this needs the client's destructor to have reaped it
  // before returning.
  EXPECT_NE(::kill(pid, 0), 0) << "the child is still running";
}

// A missing program is reported by spawn itself, so no client exists on which initialize could
// fail later.
TEST(McpClient, ReportsAProgramThatCannotStart) {
  ChildSpec spec;
  spec.program = "/nonexistent/corvella-no-such-program";
  auto client = Client::spawn(spec);
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().kind, McpError::Kind::Spawn);
}

// A server played by the test over two pipes: it reads what the client writes and answers by hand.
TEST(McpClient, WhileNoRequestWaitsTheServersPingsAreAnsweredAndItsEndIsNoticed) {
  // Both pipes are named from the server's side: the client reads server_output and writes
  // server_input.
  testing::Pipe server_output;
  testing::Pipe server_input;
  auto client = Client::over_streams(server_output.read_end, server_input.write_end);
  server_output.read_end = -1; // the client owns them now
  server_input.write_end = -1;
  testing::TimedLineReader server_reads(server_input.read_end);
  // The request blocks until it is answered, so it runs on its own thread while this one plays the
  // server. The reply copies the id from the request, and n tells the rounds apart: ask(2) accepts
  // nothing but {"n":2}. The answer is read after the join, so it needs no lock.
  const auto ask = [&](int n) {
    Result<Json, McpError> answer = fail(McpError{});
    std::thread asking([&] { answer = client->request("ping", std::nullopt, 10s); });
    const Json request = server_reads.next_message();
    testing::write_all(server_output.write_end, R"({"jsonrpc":"2.0","id":)" + request["id"].dump() +
                                                    R"(,"result":{"n":)" + std::to_string(n) + "}}\n");
    asking.join();
    EXPECT_TRUE(answer.has_value() && *answer == Json({{"n", n}})) << n;
  };

  ask(1);
  // Nobody asks anything: the client's own thread reads, and answers.
  testing::write_all(server_output.write_end, R"({"jsonrpc":"2.0","id":"s1","method":"ping"})"
                                              "\n");
  const Json pong = server_reads.next_message();
  EXPECT_EQ(pong["id"], "s1");
  EXPECT_EQ(pong["result"], Json::object());
  // The next request takes the reading over from it.
  ask(2);
  // The client sees the end of its input with no request in flight. Its own thread notices this at
  // some later moment, hence the repeated check.
  server_output.close_write();
  EXPECT_TRUE(corvella::test::eventually([&] { return !client->is_connected(); }));
}

TEST(McpClient, TalksToAServerInThisProcessOverPipes) {
  testing::Pipe to_server;
  testing::Pipe from_server;
  Server server(testing::make_test_options(), testing::make_test_router());
  // Starts as a failure, so the last check passes only if serve has returned success.
  Result<void, McpError> served = fail(McpError{});
  std::thread serving([&] {
    served = server.serve(to_server.read_end, from_server.write_end);
    // Gives the client an end of stream once the server has stopped.
    from_server.close_write();
  });
  {
    // The client lives in this inner block because its destruction closes the server's input. That
    // end of input is what lets serve return; with the client still alive, the join below would
    // wait forever.
    auto client = Client::over_streams(from_server.read_end, to_server.write_end);
    from_server.read_end = -1; // the client owns them now
    to_server.write_end = -1;
    ASSERT_TRUE(client->initialize(5s).has_value());
    auto answer = client->call_tool("echo", Json{{"x", 1}}, 5s);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->structured_content, Json({{"x", 1}}));
  }
  serving.join();
  EXPECT_TRUE(served.has_value());
}

} // namespace
} // namespace corvella::mcp
