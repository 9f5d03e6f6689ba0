// vireon_probe_server against a fake practice server: every answer code, the body rules, the hosts that
// are refused before anything is sent, the key header and the time limit.

#include <gtest/gtest.h>

#include "connection_commands/connection_commands_support.hpp"
#include "corvella/build_settings.hpp"
#include "fakes/fake_http_server.hpp"

namespace corvella::commands::test {
namespace {

using namespace std::chrono_literals;
using corvella::testing::FakeHttpServer;

// Runs the vireon_probe_server command and the server_status function behind it against one fake
// server. SetUp starts that server for each test and writes its port into setup_.practice_server,
// so calls through ask() and direct calls that pass the same access object reach the same place. A
// test changes the outcome by registering a route, shortening the timeout or stopping server_,
// then reads back the answer and the requests that arrived.
class ProbeServerTest : public ConnectionCommandsTest {
 protected:
  void SetUp() override {
    ConnectionCommandsTest::SetUp();
    server_.start();
    setup_.practice_server.port = static_cast<std::uint16_t>(server_.port());
  }

  // The host is taken as Json rather than as a string, so that a test can also send a value of the
  // wrong type, as ask(5) does.
  Answer ask(const Json& host) { return run("vireon_probe_server", Json{{"host", host}}); }

  FakeHttpServer server_;
};

// A failed probe is still a successful command: answer.ok is true, and the failure stands inside
// the value as ok false with an error_code. A 302 counts as a rejection, and a 200 is not enough
// without a numeric revision.
TEST_F(ProbeServerTest, StatusesAnswerTheirCodes) {
  const struct {
    int status;
    std::string body;
    std::string code;
  } cases[] = {
      {500, "", "server_error"},
      {503, "", "server_error"},
      {401, "", "server_auth_rejected"},
      {403, "", "server_auth_rejected"},
      {404, "", "server_not_found"},
      {400, "", "server_rejected"},
      {402, "", "server_rejected"},
      {302, "", "server_rejected"},
      {200, "{}", "server_status_unreadable"},
      {200, R"({"revision": null})", "server_status_unreadable"},
      {200, R"({"revision": 42, "serverNumber": 3})", "server_status_unreadable"},
      {200, R"({"revision": "42"})", "server_status_unreadable"},
      {200, "not json", "server_status_unreadable"},
  };
  // The route is registered again for each case. The row with serverNumber 3 fails although its
  // revision is good, because the number must be text; "3" is accepted further down.
  for (const auto& c : cases) {
    server_.route("GET", "/vireon_live/serverstatus", FakeHttpServer::respond(c.status, c.body, "application/json"));
    const Answer answer = ask("127.0.0.1");
    ASSERT_TRUE(answer.ok) << c.status;
    // The expected text is parsed and dumped again, so both sides have the same key order and the
    // order in the literal does not matter.
    EXPECT_EQ(answer.value.dump(),
              Json::parse(R"({"ok":false,"revision":null,"server_number":null,"error_code":")" + c.code + "\"}").dump())
        << c.status << " " << c.body;
  }
}

TEST_F(ProbeServerTest, AReadableStatusIsAnsweredWithItsValuesAndTheKeyIsSent) {
  server_.route("GET", "/vireon_live/serverstatus",
                FakeHttpServer::respond(200, R"({"revision": 42})", "application/json"));
  Answer answer = ask("  127.0.0.1 ");
  ASSERT_TRUE(answer.ok);
  // The key order of the answer is part of what the front end reads.
  EXPECT_EQ(answer.value.dump(), R"({"error_code":null,"ok":true,"revision":42,"server_number":null})");
  const auto request = server_.last_request();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->path, "/vireon_live/serverstatus");
  EXPECT_EQ(request->header("x-api-key"), "test-practice-key");

  // Called directly, because the full status also carries update_in_progress, which the command's
  // answer leaves out. Here serverNumber is text and is passed on as "3".
  server_.route("GET", "/vireon_live/serverstatus",
                FakeHttpServer::respond(200, R"({"revision": 42, "updateInProgress": true, "serverNumber": "3"})",
                                        "application/json"));
  const auto status = connections::server_status("127.0.0.1", setup_.practice_server);
  EXPECT_EQ(status.to_json().dump(),
            R"({"ok":true,"revision":42,"update_in_progress":true,"server_number":"3","error_code":null})");
}

// A port, a scheme, a path, a user part, a leading hyphen, an inner blank or a label ending in a
// hyphen each make a host unusable.
TEST_F(ProbeServerTest, HostsThatAreNoPlainHostAreRefusedBeforeSending) {
  for (const char* host : {"", "   ", "127.0.0.1:8080", "http://127.0.0.1", "127.0.0.1/x", "user@127.0.0.1",
                           "-oProxyCommand", "a b", "host-.example", "[::1]"}) {
    const auto status = connections::server_status(host, setup_.practice_server);
    EXPECT_EQ(status.error_code, std::optional<std::string>("send_bad_host")) << host;
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(connections::base_url_for_host("praxis-server.local"));
  EXPECT_EQ(*connections::base_url_for_host(" praxis "), "http://praxis:8080/vireon_live");
  // A bare IPv6 address gets its brackets here, which is why "[::1]" with brackets already in
  // place is refused above.
  EXPECT_EQ(*connections::base_url_for_host("::1"), "http://[::1]:8080/vireon_live");
  EXPECT_EQ(*connections::base_url_for_host("praxis_server."), "http://praxis_server.:8080/vireon_live");
}

TEST_F(ProbeServerTest, NoAnswerInTimeIsUnreachable) {
  // The program asks for at most 6 seconds, with the installation's key (the default while no
  // setting names another).
  const auto program = connections::PracticeServerAccess::program_default();
  EXPECT_EQ(program.timeout, 6s);
  EXPECT_EQ(program.port, 8080);
  EXPECT_EQ(program.api_key, connections::practice_server_api_key());

  server_.route("GET", "/vireon_live/serverstatus", server_.stall());
  // Shortened from the 6 seconds so that the stalled route costs the test only 300 ms. The stopped
  // server below gives the same code as the silent one.
  setup_.practice_server.timeout = 300ms;
  EXPECT_EQ(ask("127.0.0.1").value.value("error_code", std::string()), "server_unreachable");
  server_.stop();
  EXPECT_EQ(ask("127.0.0.1").value.value("error_code", std::string()), "server_unreachable");
}

TEST_F(ProbeServerTest, NeedsTheConnectorInstalledAndAHostText) {
  write_entry(false, true, Json::object());
  Answer answer = ask("127.0.0.1");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error_message(), "Configuration error: the vireon connector is not installed");

  // The connector is still not installed at this point, yet the answer names the argument: the
  // host's type is checked before the connector's state.
  answer = ask(5);
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.value.get<std::string>().starts_with("invalid args `host` for command `vireon_probe_server`"))
      << answer.value.dump();
  EXPECT_TRUE(server_.requests().empty());
}

} // namespace
} // namespace corvella::commands::test
