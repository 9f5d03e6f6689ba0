// The connector's MCP client: the connection note in every description, the removal of what only an
// approval may add, the rule that turns a call's text into a result, and each way a misbehaving
// connector ends as a clear error instead of a hang.

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "connections/launch_settings.hpp"
#include "supervisor_test_support.hpp"
#include "support/log_capture.hpp"
#include "support/wait.hpp"
#include "vireon/mcp_connector.hpp"

namespace corvella::vireon {
namespace {

using namespace std::chrono_literals;
using connections::EnvVariable;
using connections::LaunchEnvironment;

// Rebuilds the expected note so that tests vary only the host part. The leading blank separates
// the note from a description before it, the three escaped bytes are a dash in UTF-8, and the 22
// blanks are part of the expected text: changing their number fails every comparison with a note.
std::string note_for(const std::string& host_part) {
  const std::string blanks(22, ' ');
  return " [Connected to host " + host_part + ". This is the connection this tool uses \xE2\x80\x94" + blanks +
         "it is the authoritative answer to \"which server/IP/database?\". Never" + blanks +
         "infer it, and never conclude \"localhost\": the database cannot report" + blanks +
         "it (inet_server_addr() is NULL here).]";
}

TEST(ConnectionNote, NamesTheHostAndDatabaseExactlyAsGiven) {
  struct Case {
    std::vector<EnvVariable> environment;
    // Empty means that no note is made at all, which is not the same as an empty note.
    std::optional<std::string> note;
  };
  // The host decides whether there is a note; the database is only added to it. The third case
  // lists the database first and two hosts: the first host wins, its blanks are kept, and the
  // order of the variables does not matter. The last case has a database and a port but no host,
  // so it gets nothing.
  const std::vector<Case> cases{
      {{{"VIREON_HOST", "pg1"}}, note_for("pg1")},
      {{{"VIREON_HOST", "pg1"}, {"VIREON_DATABASE", "praxis"}}, note_for("pg1, database praxis")},
      {{{"VIREON_DATABASE", "praxis"}, {"VIREON_HOST", " pg1 "}, {"VIREON_HOST", "second"}},
       note_for(" pg1 , database praxis")},
      {{{"VIREON_DATABASE", "praxis"}, {"VIREON_PORT", "5432"}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(connection_note(c.environment), c.note) << c.environment.size();
}

TEST(WriteOutcome, TurnsTheTextIntoAResult) {
  struct Case {
    std::string text;
    bool is_error;
    bool success;
    std::string content;
  };
  // Stands in wherever a failure carries no usable text: the "error" field is absent, null, or not
  // a string, like the 7 below.
  const std::string no_reason = "the operation reported failure without naming a reason";
  // Only a top-level object whose "ok" is the boolean false turns a call without the error flag
  // into a failure, and then the content shrinks to the reason. The string "false", an array
  // around the object, text that is not JSON and empty text all pass through unchanged as
  // successes. With the error flag set the call fails whatever the text says, even {"ok":true},
  // and the text is kept whole.
  const std::vector<Case> cases{
      {R"({"ok":false,"error":"x"})", false, false, "x"},
      {R"({"ok":false})", false, false, no_reason},
      {R"({"ok":false,"error":null})", false, false, no_reason},
      {R"({"ok":false,"error":7})", false, false, no_reason},
      {R"({"ok":"false","error":"x"})", false, true, R"({"ok":"false","error":"x"})"},
      {R"({"ok":true,"result":"{}"})", false, true, R"({"ok":true,"result":"{}"})"},
      {R"({"ok":true})", true, false, R"({"ok":true})"},
      {R"({"rows":[]})", false, true, R"({"rows":[]})"},
      {R"([{"ok":false}])", false, true, R"([{"ok":false}])"},
      {"not json at all", false, true, "not json at all"},
      {"", false, true, ""},
      {"boom", true, false, "boom"},
  };
  for (const auto& c : cases) {
    const auto result = write_outcome(c.text, c.is_error);
    EXPECT_EQ(result.success, c.success) << c.text;
    EXPECT_EQ(result.content, c.content) << c.text;
    // The JSON stays in the content as text; it is not also handed over as structured data, in
    // success or failure.
    EXPECT_FALSE(result.data.has_value()) << c.text;
  }
}

TEST(StripAppInjected, RemovesCommitThenExpectOnlyAtTheTop) {
  Json arguments{{"expect", 1}, {"commit", true}, {"items", Json{{"commit", true}}}};
  // The removed names come back as commit, then expect, although the arguments were written the
  // other way round. The caller can therefore log one warning for each name in a fixed order.
  EXPECT_EQ(strip_app_injected(arguments), (std::vector<std::string>{"commit", "expect"}));
  // The arguments are changed in place. The "commit" inside "items" belongs to the tool's own data
  // and must survive, so the removal may not descend into nested values.
  EXPECT_EQ(arguments, Json({{"items", Json{{"commit", true}}}}));
  // A second pass finds nothing left, so stripping arguments twice does no harm and reports
  // nothing twice.
  EXPECT_TRUE(strip_app_injected(arguments).empty());
}

class McpConnectorTest : public test::SupervisorTest {
 protected:
  // Starts the fake as a child of the test. The child inherits the environment as it is at this
  // moment, so a FAKE_CONNECTOR_ variable has to be set before this call; setting it later does
  // not reach a running fake. The second limit is the time one tool call may take.
  AppResult<std::unique_ptr<McpConnector>> connect(const LaunchEnvironment& environment,
                                                   ConnectorLimits limits = {2s, 2s}) {
    return McpConnector::connect("vireon", "vireon database connector (sidecar)", fake_program(), environment, limits);
  }
};

TEST_F(McpConnectorTest, EveryDescriptionCarriesTheNoteByteForByte) {
  ::setenv("FAKE_CONNECTOR_TOOLS", "vireon_query,undescribed_tool", 1);
  auto connector = connect(LaunchEnvironment{{{"VIREON_HOST", "pg1"}, {"VIREON_DATABASE", "praxis"}}, {}});
  ASSERT_TRUE(connector) << connector.error().message();
  const auto& definitions = (*connector)->definitions();
  ASSERT_EQ(definitions.size(), 2u);
  EXPECT_EQ(definitions[0].name, "vireon_query");
  EXPECT_EQ(definitions[0].description, "Fake vireon_query." + note_for("pg1, database praxis"));
  EXPECT_EQ(definitions[0].input_schema, Json({{"type", "object"}}));
  // The fake lists this tool without a description, so the note stands alone, still with its
  // leading blank.
  EXPECT_EQ(definitions[1].description, note_for("pg1, database praxis"));

  ::unsetenv("FAKE_CONNECTOR_TOOLS");
  // With the variable unset the fake lists its two default tools, vireon_query first. A database
  // without a host makes no note, so the description arrives exactly as the connector sent it.
  auto without_host = connect(LaunchEnvironment{{{"VIREON_DATABASE", "praxis"}}, {}});
  ASSERT_TRUE(without_host);
  EXPECT_EQ((*without_host)->definitions()[0].description, "Fake vireon_query.");
}

TEST_F(McpConnectorTest, APlainCallLosesCommitAndExpectWithOneWarningEach) {
  auto connector = connect(LaunchEnvironment{{{"VIREON_HOST", "pg1"}}, {}});
  ASSERT_TRUE(connector);
  corvella::test::LogCapture log;
  // The fake sends back the arguments it received, so the checks below see what crossed the pipe
  // and not what the client meant to send.
  const Json echo = echoed(
      (*connector)
          ->execute("vireon_import_terminarten",
                    Json{{"terminarten", Json::array()}, {"commit", true}, {"expect", Json{{"kundennummer", "1"}}}}));
  EXPECT_EQ(echo["tool"], "vireon_import_terminarten");
  EXPECT_EQ(echo["arguments"], Json({{"terminarten", Json::array()}}));
  EXPECT_EQ(echo["env"]["VIREON_HOST"], "pg1");
  const std::string text = log.text();
  for (const char* key : {"commit", "expect"}) {
    const std::string line = std::string("[mcp] stripped a model-supplied `") + key +
                             "` from 'vireon_import_terminarten' \xE2\x80\x94 the model does not author the message "
                             "that executes";
    // The second search starts one character after the first hit. Finding nothing there proves one
    // warning for each key, not merely at least one.
    const auto first = text.find(line);
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(line, first + 1), std::string::npos) << text;
  }

  // Parameters that are not an object become an empty one. Had the client forwarded the null, the
  // array or the string, the fake would have echoed that value instead.
  for (const Json& params : {Json(nullptr), Json::array({1}), Json("text")}) {
    EXPECT_EQ(echoed((*connector)->execute("vireon_query", params))["arguments"], Json::object()) << params;
  }
}

TEST_F(McpConnectorTest, TheApprovedRouteAddsCommitAndTheApprovedPractice) {
  auto connector = connect(LaunchEnvironment{});
  ASSERT_TRUE(connector);
  const engine::WriteExpectation approved{"4711", "db.praxis.test", "praxis"};
  // The caller's own "commit": false and "expect": "forged" must not survive on this route either.
  // Both are replaced, so what is sent depends on the approval alone.
  const Json echo = echoed(
      (*connector)
          ->execute_approved("vireon_import_terminarten",
                             Json{{"terminarten", Json::array()}, {"commit", false}, {"expect", "forged"}}, approved));
  EXPECT_EQ(echo["arguments"],
            Json({{"terminarten", Json::array()},
                  {"commit", true},
                  {"expect", Json{{"kundennummer", "4711"}, {"host", "db.praxis.test"}, {"database", "praxis"}}}}));
}

TEST_F(McpConnectorTest, TheTextItemsOfAResultAreJoinedAndTheErrorFlagWins) {
  auto connector = connect(LaunchEnvironment{});
  ASSERT_TRUE(connector);
  struct Case {
    Json result;
    bool success;
    std::string content;
  };
  const Json image{{"type", "image"}, {"data", "AAAA"}, {"mimeType", "image/png"}};
  // Text items are joined with a line break and other kinds are skipped, so "a", an image and "b"
  // give "a\nb" with no gap for the image. A result without any text is an empty success. The last
  // case says {"ok":true} in its text but sets isError, and the flag decides.
  const std::vector<Case> cases{
      {Json{{"content",
             Json::array({Json{{"type", "text"}, {"text", "a"}}, image, Json{{"type", "text"}, {"text", "b"}}})}},
       true, "a\nb"},
      {Json{{"content", Json::array({image})}}, true, ""},
      {Json{{"content", Json::array()}}, true, ""},
      {Json{{"content", Json::array({Json{{"type", "text"}, {"text", R"({"ok":true})"}}})}, {"isError", true}}, false,
       R"({"ok":true})"},
  };
  for (const auto& c : cases) {
    // The fake returns the "result" argument unchanged as the tool result, which lets each case
    // choose the raw shape the client has to read.
    auto answer = (*connector)->execute("fake_result", Json{{"result", c.result}});
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->success, c.success) << c.result;
    EXPECT_EQ(answer->content, c.content) << c.result;
  }
}

TEST_F(McpConnectorTest, AConnectorThatMisbehavesAtTheStartIsAClearErrorSoon) {
  struct Case {
    const char* handshake;
    std::string error_begins;
  };
  // Each entry is only the beginning of the message, compared with rfind at position 0, so a
  // message may go on with further detail. The 2000 ms in the last one come from the 2 s limits
  // that connect() uses by default.
  const std::vector<Case> cases{
      {"garbage",
       "Internal error: MCP handshake failed: the MCP server broke the protocol: it wrote a line that is "
       "not JSON"},
      {"exit", "Internal error: MCP handshake failed: the MCP server exited with status 3"},
      {"silent", "Internal error: MCP handshake failed: initialize got no answer within 2000 ms"},
  };
  for (const auto& c : cases) {
    ::setenv("FAKE_CONNECTOR_HANDSHAKE", c.handshake, 1);
    const auto began = std::chrono::steady_clock::now();
    auto connector = connect(LaunchEnvironment{});
    // The silent fake uses up its full 2 s before the client gives up; 4 s leaves room for a slow
    // machine and still tells a timeout from a hang.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 4s) << c.handshake;
    ASSERT_FALSE(connector) << c.handshake;
    EXPECT_EQ(connector.error().message().rfind(c.error_begins, 0), 0u) << connector.error().message();
  }
  ::setenv("FAKE_CONNECTOR_HANDSHAKE", "", 1);
  // A program that cannot be started has its own wording, apart from the handshake errors above,
  // because no process ever existed to shake hands with.
  auto missing = McpConnector::connect("vireon", "d", data_dir_ / "no-such-program", LaunchEnvironment{}, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message().rfind("Internal error: failed to spawn MCP sidecar: ", 0), 0u)
      << missing.error().message();
}

TEST_F(McpConnectorTest, ACallTheConnectorBotchesIsAClearErrorAndMarksItForReplacement) {
  struct Case {
    const char* tool;
    std::string error;
  };
  // The fake answers fake_wrong_id under the request's id plus 1000. The call is request 3, after
  // initialize and the first tools/list, hence 1003. A further request during connect would shift
  // this number.
  const std::vector<Case> cases{
      {"fake_wrong_id",
       "Internal error: MCP tools/call 'fake_wrong_id' failed: the MCP server broke the protocol: it "
       "answered request 1003, which was never sent"},
      {"fake_garbage",
       "Internal error: MCP tools/call 'fake_garbage' failed: the MCP server broke the protocol: it "
       "wrote a line that is not JSON"},
      {"fake_crash", "Internal error: MCP tools/call 'fake_crash' failed: the MCP server exited with status 7"},
      {"fake_hang", "Internal error: MCP tools/call 'fake_hang' failed: tools/call got no answer within 2000 ms"},
  };
  for (const auto& c : cases) {
    // Every case needs a connector of its own, since the one before is marked for replacement by
    // its botched call. Checking needs_replacing() before the call shows that the call itself set
    // the mark.
    auto connector = connect(LaunchEnvironment{});
    ASSERT_TRUE(connector);
    EXPECT_FALSE((*connector)->needs_replacing());
    auto answer = (*connector)->execute(c.tool, Json::object());
    ASSERT_FALSE(answer) << c.tool;
    EXPECT_EQ(answer.error().message().rfind(c.error, 0), 0u) << answer.error().message();
    EXPECT_TRUE((*connector)->needs_replacing()) << c.tool;
    (*connector)->shutdown(0ms);
  }
}

// Kilobytes this process has had in memory at most since the peak was last reset (0 when unknown).
long peak_resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The line holds a label, blanks, a number and "kB". Cutting the six characters of the label
    // is enough: stol skips the blanks and stops after the digits.
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}
// Resets the peak to what is resident now; false where the kernel does not allow it.
bool reset_peak_resident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  // The text waits in the stream's buffer until it is flushed, so a refusal by the kernel shows in
  // good() only after this line.
  clear.flush();
  return clear.good();
}

TEST_F(McpConnectorTest, AnAnswerOverTheLimitFailsItsCallAtOnceWithoutBeingHeld) {
  // The call limit is far above the 10 s allowed below, so an error that comes in time cannot be
  // the timeout.
  auto connector = connect(LaunchEnvironment{}, {2s, 120s});
  ASSERT_TRUE(connector);
  const std::int64_t answer_bytes = 100 * 1024 * 1024;
  // The reset has to come before the first reading. Otherwise a higher peak from an earlier test
  // could hide the growth measured here.
  const bool peak_known = reset_peak_resident();
  const long resident_before = peak_resident_kb();

  const auto began = std::chrono::steady_clock::now();
  auto answer = (*connector)->execute("fake_huge", Json{{"bytes", answer_bytes}});
  // It fails once the client has read its limit of bytes (about 0.2 s on a quiet machine), not when the
  // call's 120 s run out: the bound leaves room for a machine busy with a whole test run.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "Internal error: MCP tools/call 'fake_huge' failed: the answer is larger than " +
                                          std::to_string(mcp::kMaxMessageBytes) + " bytes, the most this client reads");

  // The rest of the answer is skipped, and the connector goes on answering.
  EXPECT_EQ(echoed((*connector)->execute("vireon_query", Json::object()))["tool"], "vireon_query");
  // An answer that is too large costs only its own call. Unlike a broken protocol or a timeout, it
  // leaves the connector usable and unmarked.
  EXPECT_FALSE((*connector)->needs_replacing());
  if (peak_known) {
    // Never more than the limit and one read on top of what was resident: the answer is not held.
    const long grown_kb = peak_resident_kb() - resident_before;
    // In kilobytes: the message limit plus 16 MiB for a read and other overhead.
    EXPECT_LT(grown_kb, static_cast<long>(mcp::kMaxMessageBytes / 1024 + 16 * 1024)) << grown_kb << " kB";
  }
}

TEST_F(McpConnectorTest, AGrandchildHoldingTheOutputNeitherDelaysACallNorOutlivesTheConnector) {
  // The connector ends while its grandchild keeps the output open: the call fails at once.
  auto crashing = connect(LaunchEnvironment{}, {2s, 60s});
  ASSERT_TRUE(crashing);
  // The forked grandchild inherits the fake's standard output, so that pipe does not reach its end
  // when the fake dies. The client has to notice the exit itself rather than wait for the end of
  // the output.
  const pid_t first = echoed((*crashing)->execute("fake_grandchild", Json::object()))["grandchild"].get<pid_t>();
  const auto began = std::chrono::steady_clock::now();
  auto crashed = (*crashing)->execute("fake_crash", Json::object());
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  ASSERT_FALSE(crashed);
  EXPECT_EQ(crashed.error().message(),
            "Internal error: MCP tools/call 'fake_crash' failed: the MCP server exited with status 7");
  // This is checked before shutdown is called, so the failed call alone must already have ended
  // the grandchild.
  EXPECT_TRUE(corvella::test::eventually([&] { return test::process_has_ended(first); }));
  (*crashing)->shutdown(0ms);

  // Shutdown ends the grandchild with the connector.
  auto connector = connect(LaunchEnvironment{});
  ASSERT_TRUE(connector);
  const pid_t second = echoed((*connector)->execute("fake_grandchild", Json::object()))["grandchild"].get<pid_t>();
  const pid_t fake = echoed((*connector)->execute("vireon_query", Json::object()))["pid"].get<pid_t>();
  // Shows the grandchild alive just before shutdown, so that its end afterwards can be put down to
  // shutdown.
  ASSERT_FALSE(test::process_has_ended(second));
  (*connector)->shutdown(2s);
  EXPECT_TRUE(test::process_is_gone(fake));
  // Killed before shutdown returned; the kernel may still be finishing it.
  EXPECT_TRUE(corvella::test::eventually([&] { return test::process_has_ended(second); }));
}

TEST_F(McpConnectorTest, AHealthCheckThatGetsNoAnswerTimesOutAfterFiveSeconds) {
  ::setenv("FAKE_CONNECTOR_LIST", "hang-after-first", 1);
  auto connector = connect(LaunchEnvironment{});
  ASSERT_TRUE(connector);
  // Connecting used up the one tools/list the fake answers, so this check waits in vain. It runs
  // on its own 5 s, not on the 2 s call limit, and reports the timeout as a status inside a
  // successful result.
  auto health = (*connector)->health_check();
  ASSERT_TRUE(health);
  EXPECT_EQ(*health, engine::HealthStatus::disconnected("health check timed out after 5s"));
}

} // namespace
} // namespace corvella::vireon
