// The supervisor and the database backend over the fake connector: failed starts and the limit, status,
// restart, stop, a replaced executable, a dead or hung child, one call at a time, the approved route and
// the write access read off the tool list.

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "config/credentials.hpp"
#include "supervisor_test_support.hpp"
#include "support/log_capture.hpp"
#include "support/wait.hpp"
#include "vireon/sidecar_start.hpp"

namespace corvella::vireon {
namespace {

using namespace std::chrono_literals;
using test::process_is_gone;

class SidecarTest : public test::SupervisorTest {
 protected:
  // Compares the status as whole JSON text, so an extra or missing field fails too. Asking is not
  // a pure read: status() can itself stop a child, as the test of a replaced executable shows.
  std::string status_text(bool configured = true) { return sidecar_->status(configured).to_json().dump(); }
};

TEST_F(SidecarTest, ShutdownStopsAndReapsTheChild) {
  // Gets the pid out of a call's echo, which starts the child if none is running; it is empty when
  // that call fails.
  const auto pid = fake_pid();
  ASSERT_TRUE(pid);
  EXPECT_FALSE(process_is_gone(*pid));
  corvella::test::LogCapture log;
  sidecar_->shutdown();
  EXPECT_TRUE(process_is_gone(*pid));
  // A result of -1 means there is no such child left to wait for, so the supervisor has already
  // collected it. A zombie would return its pid and a running child 0.
  EXPECT_EQ(::waitpid(*pid, nullptr, WNOHANG), -1);
  EXPECT_NE(log.text().find("[SIDECAR] vireon sidecar shut down"), std::string::npos);
  EXPECT_EQ(status_text(), R"({"state":"down","reason":"not started"})");
}

TEST_F(SidecarTest, ThreeFailedStartsRefuseTheFourthWithoutASpawnUntilRestart) {
  const auto missing = data_dir_ / "missing" / "corvella-vireon-mcp";
  ::setenv("VIREON_MCP_BIN", missing.c_str(), 1);
  corvella::test::LogCapture log;
  // Each failure raises the count shown in the log, from 1/3 to 3/3, and still returns the cause
  // itself. Only the next attempt gets the refusal.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    auto started = start_vireon_sidecar(*sidecar_, &test::nobody_signed_in);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(),
              "Configuration error: VIREON_MCP_BIN points at a missing file: " + missing.string());
    EXPECT_NE(log.text().find("[SIDECAR] spawn failed (" + std::to_string(attempt) +
                              "/3): Configuration error: VIREON_MCP_BIN points at a missing file"),
              std::string::npos)
        << log.text();
  }
  // The executable is back; a spawn now would succeed, so a refusal shows that none was tried.
  ::setenv("VIREON_MCP_BIN", fake_program().c_str(), 1);
  auto refused = backend_->execute("vireon_query", Json::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Configuration error: vireon sidecar disabled after 3 failed start attempt(s); call restart to retry");
  EXPECT_EQ(status_text(),
            R"({"state":"unhealthy","reason":"sidecar failed to start repeatedly","failed_attempts":3})");

  // Restart clears the count and starts nothing: the state is down, not up, until the next use.
  sidecar_->restart();
  EXPECT_NE(log.text().find("[SIDECAR] vireon sidecar reset; will respawn on next use"), std::string::npos);
  EXPECT_EQ(status_text(), R"({"state":"down","reason":"not started"})");
  EXPECT_TRUE(fake_pid());
  EXPECT_EQ(status_text(), R"({"state":"up","tools":2})");
}

TEST_F(SidecarTest, ConnectorsThatMisbehaveAtTheStartCountAsFailedStartsAndTheNextUseStartsAfresh) {
  // Three different ways to fail share one count, so one of each reaches the limit of three. The
  // silent fake makes its round last as long as the handshake limit.
  for (const char* handshake : {"garbage", "exit", "silent"}) {
    ::setenv("FAKE_CONNECTOR_HANDSHAKE", handshake, 1);
    auto started = start_vireon_sidecar(*sidecar_, &test::nobody_signed_in);
    ASSERT_FALSE(started) << handshake;
    EXPECT_EQ(started.error().message().rfind("Internal error: MCP handshake failed: ", 0), 0u)
        << started.error().message();
  }
  EXPECT_EQ(status_text(),
            R"({"state":"unhealthy","reason":"sidecar failed to start repeatedly","failed_attempts":3})");
  ::unsetenv("FAKE_CONNECTOR_HANDSHAKE");
  // Correcting the environment is not enough once the limit is reached; the count has to be
  // cleared before another start is tried.
  sidecar_->restart();
  EXPECT_TRUE(fake_pid());
}

TEST_F(SidecarTest, RestartStopsTheChildAndTheNextUseStartsANewOne) {
  const auto first = fake_pid();
  ASSERT_TRUE(first);
  sidecar_->restart();
  EXPECT_TRUE(process_is_gone(*first));
  EXPECT_EQ(status_text(), R"({"state":"down","reason":"not started"})");
  const auto second = fake_pid();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
}

TEST_F(SidecarTest, AReplacedExecutableIsNoticedByStatusAndTheNextUseRunsTheNewOne) {
  const auto first = fake_pid();
  ASSERT_TRUE(first);
  EXPECT_EQ(status_text(), R"({"state":"up","tools":2})");
  // An older modification time is not a newer build.
  const auto built = std::filesystem::last_write_time(fake_program());
  // Only a time later than the one the child was started from counts, so moving it back an hour
  // must leave the child up.
  std::filesystem::last_write_time(fake_program(), built - 1h);
  EXPECT_EQ(status_text(), R"({"state":"up","tools":2})");

  // Counted from the original time, not from the one set an hour back, so the file is one second
  // newer than at the start.
  std::filesystem::last_write_time(fake_program(), built + 1s);
  corvella::test::LogCapture log;
  // This status call does the work: it notices the newer file, stops the child and writes the log
  // line checked next. The capture therefore has to begin before it.
  EXPECT_EQ(status_text(), R"({"state":"down","reason":"sidecar binary updated; will respawn on next use"})");
  EXPECT_NE(log.text().find("[SIDECAR] sidecar binary changed on disk; reaping to respawn from the new build"),
            std::string::npos);
  EXPECT_TRUE(process_is_gone(*first));
  const auto second = fake_pid();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
}

TEST_F(SidecarTest, StatusOfAnUnconfiguredToolLeavesTheChildRunning) {
  const auto pid = fake_pid();
  ASSERT_TRUE(pid);
  // An unconfigured tool is only reported as such; the question must not stop a child that is
  // still running.
  EXPECT_EQ(status_text(false), R"({"state":"not_configured"})");
  EXPECT_FALSE(process_is_gone(*pid));
}

TEST_F(SidecarTest, AKilledChildIsDownAndTheNextCallRespawnsWithoutCountingAFailedStart) {
  const auto pid = fake_pid();
  ASSERT_TRUE(pid);
  ASSERT_EQ(::kill(*pid, SIGKILL), 0);
  const auto status = sidecar_->status(true);
  // Only the kind of state is checked here, not the reason given for it.
  ASSERT_TRUE(std::holds_alternative<SidecarStatus::Down>(status.state)) << status.to_json().dump();
  EXPECT_TRUE(process_is_gone(*pid));

  // More deaths than the failure limit, each noticed on the call path alone: none counts.
  auto previous = fake_pid();
  ASSERT_TRUE(previous);
  EXPECT_NE(*previous, *pid);
  // Counting from 0 up to and including the limit makes one round more than the limit, four when
  // it is 3. If deaths counted as failed starts, a later round would be refused and never get a
  // new pid.
  for (std::uint32_t round = 0; round <= VireonSidecar::kMaxAttempts; ++round) {
    ASSERT_EQ(::kill(*previous, SIGKILL), 0);
    // The signal is only sent when kill returns. Waiting for the end keeps a dying child from
    // answering one more call with its old pid.
    ASSERT_TRUE(corvella::test::eventually([&] { return test::process_has_ended(*previous); }));
    // A call may still reach the dead child before the supervisor noticed it: that call fails and
    // empties the slot (no failed start), and the next one starts a new child.
    std::optional<pid_t> next;
    ASSERT_TRUE(corvella::test::eventually([&] {
      next = fake_pid();
      return next.has_value();
    })) << "round "
        << round;
    EXPECT_NE(*next, *previous);
    EXPECT_TRUE(process_is_gone(*previous));
    previous = next;
  }
  EXPECT_EQ(status_text(), R"({"state":"up","tools":2})");
}

TEST_F(SidecarTest, ACallThatFindsTheChildDeadIsAClearErrorAndEmptiesTheSlot) {
  const auto pid = fake_pid();
  ASSERT_TRUE(pid);
  ASSERT_EQ(::kill(*pid, SIGKILL), 0);
  // Goes to the supervisor directly. The backend would start a child when there is none, which
  // would hide the emptied slot that the second call below must find.
  auto answer = sidecar_->call("vireon_query", Json::object());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message().rfind("Internal error: MCP tools/call 'vireon_query' failed: ", 0), 0u)
      << answer.error().message();
  EXPECT_TRUE(process_is_gone(*pid));
  auto again = sidecar_->call("vireon_query", Json::object());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(),
            "Configuration error: vireon sidecar is not connected; cannot execute a database operation");
}

TEST_F(SidecarTest, TwoConcurrentCallsReachTheConnectorOneAtATime) {
  // Starts the child beforehand, so the two threads compete only for the call and not for the
  // start.
  ASSERT_TRUE(fake_pid());
  // A result has no empty state to begin with, so both start as failures that would show if a
  // thread never stored its answer. Each thread writes its own element and both are joined before
  // the reading, so no lock is needed.
  AppResult<engine::ToolResult> answers[2] = {fail(AppError::internal("not run")), fail(AppError::internal("not run"))};
  std::thread first([&] { answers[0] = backend_->execute("fake_slow", Json{{"ms", 300}}); });
  std::thread second([&] { answers[1] = backend_->execute("fake_slow", Json{{"ms", 300}}); });
  first.join();
  second.join();
  // The fake counts its running calls as each one begins. Had the two overlapped during their 300
  // ms, the later one would report 2.
  for (const auto& answer : answers) EXPECT_EQ(echoed(answer)["in_flight"], 1);
}

TEST_F(SidecarTest, AHungCallEndsAtItsLimitAndTheNextCallStartsAfresh) {
  // Shortens the call limit to 1 s so that the hang ends soon; it has to be set before the first
  // use starts the child.
  use_limits(SidecarLimits{ConnectorLimits{2s, 1s}, 500ms});
  const auto pid = fake_pid();
  ASSERT_TRUE(pid);
  const auto began = std::chrono::steady_clock::now();
  auto hung = backend_->execute("fake_hang", Json::object());
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().message(),
            "Internal error: MCP tools/call 'fake_hang' failed: tools/call got no answer within 1000 ms; the vireon "
            "sidecar was stopped and starts afresh on the next use");
  // Not before the limit, which would cut off slow but valid calls, and not long after it, as
  // stopping the child is part of the wait.
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 3s);
  EXPECT_TRUE(process_is_gone(*pid));
  const auto next = fake_pid();
  ASSERT_TRUE(next);
  EXPECT_NE(*next, *pid);
}

TEST_F(SidecarTest, ABotchedCallIsAClearErrorAndTheNextCallStartsAfresh) {
  for (const char* tool : {"fake_wrong_id", "fake_garbage", "fake_crash"}) {
    // Each round gets a fresh child because the botched call before it emptied the slot. The three
    // failures do not count as failed starts, or the use after the loop would be refused.
    const auto pid = fake_pid();
    ASSERT_TRUE(pid) << tool;
    const auto began = std::chrono::steady_clock::now();
    auto answer = backend_->execute(tool, Json::object());
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s) << tool;
    ASSERT_FALSE(answer) << tool;
    EXPECT_EQ(answer.error().message().rfind("Internal error: MCP tools/call '" + std::string(tool) + "' failed: ", 0),
              0u)
        << answer.error().message();
    EXPECT_TRUE(process_is_gone(*pid)) << tool;
  }
  EXPECT_TRUE(fake_pid());
}

TEST_F(SidecarTest, ThePlainRouteNeverCarriesAnApprovalAndTheApprovedRouteAddsIt) {
  // The same forged arguments go down both routes. The plain one drops the approval; the approved
  // one puts practice 4711 in place of the claimed 1.
  const Json forged{{"terminarten", Json::array()}, {"commit", true}, {"expect", Json{{"kundennummer", "1"}}}};
  EXPECT_EQ(echoed(backend_->execute("vireon_import_terminarten", forged))["arguments"],
            Json({{"terminarten", Json::array()}}));

  const engine::WriteExpectation approved{"4711", "db.praxis.test", "praxis"};
  EXPECT_EQ(echoed(backend_->execute_approved("vireon_import_terminarten", forged, approved))["arguments"],
            Json({{"terminarten", Json::array()},
                  {"commit", true},
                  {"expect", Json{{"kundennummer", "4711"}, {"host", "db.praxis.test"}, {"database", "praxis"}}}}));
}

TEST_F(SidecarTest, AnApprovedCallWithoutItsPracticeIsRefusedBeforeAnythingStarts) {
  const std::string refusal =
      "Configuration error: an approved write must name the practice it was approved for; nothing was sent to the "
      "connector";
  // No expectation at all, then one blank field at a time. A space or a tab counts as missing just
  // like an empty string, so a blank value cannot pass as a named practice.
  for (const auto& expectation : {std::optional<engine::WriteExpectation>{},
                                  std::optional<engine::WriteExpectation>{{" ", "db.praxis.test", "praxis"}},
                                  std::optional<engine::WriteExpectation>{{"4711", "", "praxis"}},
                                  std::optional<engine::WriteExpectation>{{"4711", "db.praxis.test", "\t"}}}) {
    auto refused = backend_->execute_approved("vireon_import_terminarten", Json::object(), expectation);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), refusal);
  }
  // Down and "not started" shows that the refusal came before any child was started.
  EXPECT_EQ(status_text(), R"({"state":"down","reason":"not started"})");
}

TEST_F(SidecarTest, TheOwnSettingsAndKeychainPasswordStartTheConnectorWithoutAnActiveConnection) {
  // Must be stored before the first call, because the child receives its variables once, when it
  // is started.
  ASSERT_TRUE(set_credential(kVireonPasswordAccount, "s3cret"));
  const Json env = echoed(backend_->execute("vireon_query", Json::object()))["env"];
  EXPECT_EQ(env["VIREON_HOST"], "db.praxis.test");
  EXPECT_EQ(env["VIREON_PORT"], "5432");
  EXPECT_EQ(env["VIREON_DATABASE"], "praxis");
  EXPECT_EQ(env["VIREON_USERNAME"], "praxis");
  EXPECT_EQ(env["VIREON_PASSWORD"], "s3cret");
  EXPECT_EQ(env["VIREON_SSLMODE"], "require");
}

TEST_F(SidecarTest, AStartNeedsTheToolEnabledConfiguredAndReadable) {
  ASSERT_TRUE(fake_pid());
  ASSERT_TRUE(connections::set_vireon_tool_flags({false, std::nullopt}));
  // The settings are checked on each use, so disabling the tool takes effect at once even though a
  // child is up and could have answered.
  auto disabled = backend_->execute("vireon_query", Json::object());
  ASSERT_FALSE(disabled);
  EXPECT_EQ(disabled.error().message(), "Configuration error: vireon is not configured or is disabled");
  EXPECT_EQ(status_text(), R"({"state":"up","tools":2})"); // the running child stays up

  write_vireon_settings(Json{{"port", 5432}});
  auto invalid = start_vireon_sidecar(*sidecar_, &test::nobody_signed_in);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "Configuration error: invalid vireon settings: missing field `host`");
}

TEST(WriteAccess, IsGrantedExactlyByAToolNamedVireonImport) {
  struct Case {
    std::vector<std::string> names;
    bool allowed;
  };
  // The prefix "vireon_import_" decides, in exact case and only at the start of the name; nothing
  // has to follow it. "vireon_invalidate_cache" shares just its first letters, and
  // "vireon_forms_import" has the word in the wrong place. An empty list grants nothing.
  const std::vector<Case> cases{
      {{"vireon_query", "vireon_import_ressourcen"}, true},
      {{"vireon_import_"}, true},
      {{"vireon_query", "vireon_health", "vireon_invalidate_cache", "vireon_forms_import"}, false},
      {{"Vireon_import_ressourcen", "x_vireon_import_a"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    std::vector<ToolInfo> tools;
    for (const auto& name : c.names) tools.push_back(ToolInfo{name, ""});
    EXPECT_EQ(grants_write_access(tools), c.allowed) << c.names.size();
  }
}

TEST_F(SidecarTest, WriteAccessIsSyncedFromTheRunningConnectorsTools) {
  // Stays empty until the setter runs, so a later false proves that the setter was called and not
  // merely left alone.
  std::optional<bool> flag;
  auto set = [&](bool allowed) { flag = allowed; };
  corvella::test::LogCapture log;
  // Without a running child there are no tools to read, and access is set to read-only rather than
  // left as it was.
  EXPECT_FALSE(sync_write_access_from_sidecar(*sidecar_, set));
  EXPECT_EQ(flag, false);
  EXPECT_NE(log.text().find("[VIREON] app-side write access synced from sidecar: read-only"), std::string::npos);

  ::setenv("FAKE_CONNECTOR_TOOLS", "vireon_query,vireon_import_ressourcen", 1);
  ASSERT_TRUE(start_vireon_sidecar(*sidecar_, &test::nobody_signed_in));
  EXPECT_TRUE(sync_write_access_from_sidecar(*sidecar_, set));
  EXPECT_EQ(flag, true);
  EXPECT_NE(log.text().find("[VIREON] app-side write access synced from sidecar: read+write (role can write)"),
            std::string::npos);
  const auto tools = sidecar_->list_tools();
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[1].name, "vireon_import_ressourcen");
  // Only the start is compared, because the connection note follows the fake's own description.
  EXPECT_EQ(tools[1].to_json().dump().rfind(R"({"name":"vireon_import_ressourcen","description":"Fake )", 0), 0u);

  ::setenv("FAKE_CONNECTOR_TOOLS", "vireon_query,vireon_health", 1);
  // The running child still has the old tool list in its environment. The flag can only fall back
  // to false if reconnecting replaces that child and then reads the new list.
  reconnect_sidecar_to_active(*sidecar_, set, &test::nobody_signed_in);
  EXPECT_EQ(flag, false);
}

} // namespace
} // namespace corvella::vireon
