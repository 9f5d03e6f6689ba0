// The connector as a process: the start-up banner, bad input on standard input, exit statuses, and
// nothing but MCP messages on standard output.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "connector_test_support.hpp"
#include "mcp/child_process.hpp"

namespace corvella::connector {
namespace {

using namespace test;
using namespace std::chrono_literals;

// The connector with its standard error written to a file.
struct RawConnector {
  // Owns the connector process. send() and read_line() work directly on its pipe descriptors, so a
  // test controls the exact bytes of each line.
  std::unique_ptr<mcp::ChildProcess> child;
  // Chosen anew by start() for each connector. When standard error goes to a caller's descriptor,
  // the shell never opens this file.
  std::string stderr_path;
  // Bytes already read from standard output but not yet returned. One read may bring several
  // answers, and the later ones wait here for the next read_line().
  std::string pending;

  // `extra` variables are added to the connector's environment; `stderr_fd`, when given, is the
  // descriptor its standard error goes to instead of the file.
  static RawConnector start(Server server, Role role, SslMode mode,
                            const std::vector<std::pair<std::string, std::string>>& extra = {}, int stderr_fd = -1) {
    RawConnector raw;
    const char* run_dir = std::getenv("CORVELLA_TEST_RUN_DIR");
    // The process id and the clock's tick count together keep the logs of several connectors
    // apart, even two started within one test.
    raw.stderr_path = std::string(run_dir ? run_dir : "/tmp") + "/connector-stderr-" + std::to_string(::getpid()) +
                      "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".log";
    auto spec = connector_spec(server, role, mode);
    for (const auto& variable : extra) spec.environment.push_back(variable);
    // With a descriptor of 5 this gives 2>&5. Otherwise it gives 2>"$1", where the quotes keep a
    // path with spaces in one word.
    const std::string redirect = stderr_fd >= 0 ? "2>&" + std::to_string(stderr_fd) : "2>\"$1\"";
    // After -c and the script, the shell takes the next words as $0 and $1: here the connector's
    // program and the log path. exec puts the connector in the shell's place, so the process id,
    // the pipes and the exit status seen by the test are the connector's own. The program has to
    // be copied in here before the next line overwrites it.
    spec.arguments = {"-c", "exec \"$0\" " + redirect, spec.program, raw.stderr_path};
    spec.program = "/bin/sh";
    auto child = mcp::ChildProcess::spawn(spec);
    EXPECT_TRUE(child) << child.error().to_string();
    if (child) raw.child = std::move(*child);
    return raw;
  }

  // The text goes out as it stands, so the caller supplies the newline. A write to a pipe may take
  // only part of it, and some tests send lines of hundreds of kilobytes, hence the loop.
  void send(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(child->input_fd(), text.data() + done, text.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
  }

  // One line of standard output, or nothing within the time limit.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = 30s) {
    // One deadline covers the whole line, so output that trickles in piece by piece cannot stretch
    // the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // The buffer comes before the poll: a line already held here would not make the descriptor
      // readable again, and the wait would run to its limit.
      if (auto nl = pending.find('\n'); nl != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd pfd{child->output_fd(), POLLIN, 0};
      // A timeout and an interrupted poll both go round again; the check of the remaining time
      // above decides whether to give up.
      if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::read(child->output_fd(), buf, sizeof buf);
      // End of output or a read error. Bytes without a closing newline stay in the buffer and are
      // not returned as a line.
      if (n <= 0) return std::nullopt;
      pending.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Gives what the log holds at this moment. The tests wait for the process to exit first, so that
  // its last lines are there too.
  std::string stderr_text() const {
    std::ifstream in(stderr_path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Takes the next output line as the answer to initialize, so any earlier answer has to be read
  // before this call.
  void handshake() {
    send(
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
        "\n");
    auto answer = read_line();
    ASSERT_TRUE(answer);
    send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
         "\n");
  }
};

TEST(ConnectorProcess, BannerNamesTheCapability) {
  auto rw = RawConnector::start(Server::Tls, Role::ReadWrite, SslMode::Require);
  rw.handshake();
  rw.child->close_input();
  auto exit = rw.child->wait_for(30s);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
  const std::string err = rw.stderr_text();
  const auto& env = corvella::test::postgres_env();
  // Host and port come from the test environment, but the counts are fixed text: a change to the
  // read-write role's grants in the test database has to be followed here.
  EXPECT_NE(err.find("[corvella-vireon-mcp 0.1.0] starting; vireon " + env.host + ":" + std::to_string(env.tls_port) +
                     "/vireon sslmode=require; capability: CAN WRITE DATA — 18 writable table(s); read-path posture: 0 "
                     "creatable schema(s), 0 callable SECURITY DEFINER function(s); write tools ENABLED (role can "
                     "write); reads UNRESTRICTED (BEGIN READ ONLY, probe-verified); serving MCP over stdio"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[vireon-mcp] role can write; write tools enabled"), std::string::npos);
  // The banner describes the connection, and the password must not come along with it.
  EXPECT_EQ(err.find(env.read_write.password), std::string::npos);

  // The same role as above, but its rights cannot be probed. The handshake still succeeds, and the
  // write tools are withheld because the right to write was not proven.
  auto down = RawConnector::start(Server::Refused, Role::ReadWrite, SslMode::Prefer);
  down.handshake();
  down.child->close_input();
  ASSERT_TRUE(down.child->wait_for(30s));
  const std::string down_err = down.stderr_text();
  EXPECT_NE(down_err.find("; capability: UNVERIFIED — probe failed (Failed to connect: "), std::string::npos)
      << down_err;
  EXPECT_NE(down_err.find("write tools disabled (role read-only / unverified)"), std::string::npos);
  EXPECT_NE(down_err.find("6 write tool(s) disabled"), std::string::npos);
}

TEST(ConnectorProcess, ExitStatuses) {
  // Standard input closed before the handshake: status 1 and an "Error: " line.
  auto early = RawConnector::start(Server::Tls, Role::ReadOnly, SslMode::Require);
  early.child->close_input();
  auto exit = early.child->wait_for(30s);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 1);
  // The newline in the search text makes "Error: " begin a line of its own, after at least one
  // earlier line.
  EXPECT_NE(early.stderr_text().find("\nError: "), std::string::npos) << early.stderr_text();
  EXPECT_FALSE(early.read_line(1s).has_value()); // nothing on standard output

  auto normal = RawConnector::start(Server::Tls, Role::ReadOnly, SslMode::Require);
  normal.handshake();
  normal.child->close_input();
  exit = normal.child->wait_for(30s);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
}

// Each bad line must bring exactly one error and leave the connector able to run a real query
// afterwards.
TEST(ConnectorProcess, GarbageLinesGetErrorsAndServingGoesOn) {
  auto raw = RawConnector::start(Server::Tls, Role::ReadOnly, SslMode::Require);
  raw.handshake();
  const std::string garbage[] = {
      "not json",
      "{\"jsonrpc\":\"2.0\",\"id\":{\"x\":1},\"method\":\"tools/list\"}",
      "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"no/such/method\"}",
      "[1,2,3]",
      "{\"jsonrpc\":\"1.0\",\"id\":8,\"method\":\"ping\"}",
      "{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"tools/"
      "call\",\"params\":{\"name\":\"vireon_query\",\"arguments\":{\"sql\":\"" +
          std::string(200000, 'x') + "\",\"limit\":-5}}}",
      "\"\xff\xfe\"",
      "{\"a\":1,\"a\":2}",
  };
  std::string batch;
  // Eight kinds of line, repeated in turn: 200 lines send each kind 25 times.
  for (int i = 0; i < 200; ++i) batch += garbage[i % std::size(garbage)] + "\n";
  raw.send(batch);
  raw.send(
      R"({"jsonrpc":"2.0","id":"last","method":"tools/call","params":{"name":"vireon_query","arguments":{"sql":"SELECT 42 AS answer"}}})"
      "\n");
  int errors = 0;
  bool answered = false;
  // Stops at the answer to "last" or when no line comes in time. The count of 200 below therefore
  // also requires that all errors arrive before that answer.
  while (auto line = raw.read_line()) {
    auto message = parse_json(*line);
    ASSERT_TRUE(message) << "standard output carried a line that is not JSON: " << line->substr(0, 200);
    EXPECT_EQ((*message)["jsonrpc"], "2.0");
    if ((*message).contains("error")) {
      EXPECT_TRUE((*message)["error"]["code"].is_number_integer());
      ++errors;
    }
    if ((*message)["id"] == "last") {
      EXPECT_EQ((*message)["result"]["structuredContent"]["rows"], "[{\"answer\":42}]") << *line;
      answered = true;
      break;
    }
  }
  EXPECT_EQ(errors, 200);
  EXPECT_TRUE(answered);
}

// An answer line read as JSON; fails the test when none came or it is not JSON.
Json next_message(RawConnector& raw) {
  auto line = raw.read_line();
  EXPECT_TRUE(line) << "no answer";
  // A null value lets the caller go on, and its comparisons then fail. An ASSERT is not possible
  // in a function that returns a value.
  if (!line) return Json();
  auto message = parse_json(*line);
  EXPECT_TRUE(message) << line->substr(0, 200);
  return message ? *message : Json();
}

// Both parts are pasted in as raw JSON, so a string id brings its own quotes. That lets the tests
// send repeated keys and broken UTF-8, which a JSON builder would not write.
std::string tool_call(const std::string& id, const std::string& arguments) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":"vireon_query","arguments":)" +
         arguments + "}}\n";
}

TEST(ConnectorProcess, HostileLinesGetErrorsWithoutTheirTextAndServingGoesOn) {
  auto raw = RawConnector::start(Server::Tls, Role::ReadOnly, SslMode::Require, {{"SPDLOG_LEVEL", "debug"}});
  const std::string deep = tool_call("1", R"({"sql":)" + std::string(150000, '[') + std::string(150000, ']') + "}");
  // Before the handshake and after it.
  raw.send(deep);
  auto refused = next_message(raw);
  // The line is refused while it is being parsed, so there is no id to answer to.
  EXPECT_EQ(refused["id"], nullptr);
  EXPECT_EQ(refused["error"]["code"], -32700);
  EXPECT_EQ(refused["error"]["message"].get<std::string>().rfind("Parse error: nesting deeper than 512 levels", 0), 0u)
      << refused;
  raw.handshake();
  raw.send(deep);
  EXPECT_EQ(next_message(raw)["error"]["code"], -32700);

  // This line is well-formed JSON, so the answer carries its id, and the code is that for invalid
  // parameters instead of a parse error.
  raw.send(tool_call("2", R"({"sql":"SELECT 1","sql":"SELECT 2"})"));
  auto repeated = next_message(raw);
  EXPECT_EQ(repeated["id"], 2);
  EXPECT_EQ(repeated["error"]["code"], -32602);
  EXPECT_EQ(repeated["error"]["message"], "failed to deserialize parameters: duplicate field `sql`");

  const std::string sql =
      "SELECT * FROM patient WHERE name = 'Erika Mustermann' AND note = '" + std::string(5000, 'n') + "'";
  // The stray byte stands at the end of the string, so the parser has gone through the name and
  // the 5000 letters before it fails. An error that quoted its input would show them.
  raw.send(tool_call("3", R"({"sql":")" + sql + "\xff\"}"));
  auto invalid = next_message(raw);
  EXPECT_EQ(invalid["error"]["code"], -32700);
  const std::string message = invalid["error"]["message"];
  EXPECT_EQ(message.rfind("Parse error: syntax error while parsing value - invalid string: ill-formed UTF-8 byte at "
                          "byte ",
                          0),
            0u)
      << message.substr(0, 300);
  EXPECT_LT(message.size(), 200u);

  raw.send(tool_call(R"("last")", R"({"sql":"SELECT 42 AS answer"})"));
  auto answered = next_message(raw);
  EXPECT_EQ(answered["id"], "last");
  EXPECT_EQ(answered["result"]["structuredContent"]["rows"], "[{\"answer\":42}]") << answered;

  raw.child->close_input();
  auto exit = raw.child->wait_for(30s);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
  const std::string err = raw.stderr_text();
  // Shows that debug logging was on and that the bad lines were logged; without it the two checks
  // for absent text would prove nothing.
  EXPECT_NE(err.find("a line that is not JSON"), std::string::npos) << "no debug log line";
  EXPECT_EQ(err.find("Mustermann"), std::string::npos);
  EXPECT_EQ(err.find("nnnnnnnn"), std::string::npos);
}

TEST(ConnectorProcess, AClosedStandardErrorDoesNotEndTheService) {
  // Standard error is a pipe nobody reads: every log line meets a closed reader.
  int pipe_fds[2];
  // The read end is closed before the connector starts, so its very first log write already fails.
  // The write end stays open here until the shell has inherited it.
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[0]);
  auto raw =
      RawConnector::start(Server::Tls, Role::ReadOnly, SslMode::Require, {{"SPDLOG_LEVEL", "debug"}}, pipe_fds[1]);
  ::close(pipe_fds[1]);
  raw.handshake();
  raw.send("not json\n");
  EXPECT_EQ(next_message(raw)["error"]["code"], -32700);
  raw.send(tool_call("1", R"({"sql":"SELECT 42 AS answer"})"));
  EXPECT_EQ(next_message(raw)["result"]["structuredContent"]["rows"], "[{\"answer\":42}]");
  raw.child->close_input();
  auto exit = raw.child->wait_for(30s);
  ASSERT_TRUE(exit);
  // Writing to a pipe without a reader raises SIGPIPE, which by default kills the process; an exit
  // by signal would show that here.
  EXPECT_FALSE(exit->signal) << exit->describe();
  EXPECT_EQ(exit->code, 0);
}

} // namespace
} // namespace corvella::connector
