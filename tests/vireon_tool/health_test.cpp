// The Vireon tool's health: needs configuration without settings, disconnected without a backend, the
// mapping of the connection test's answer, and the bound on the test.

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "recording_backend.hpp"
#include "vireon/vireon_tool.hpp"

namespace corvella::vireon {
namespace {

using namespace std::chrono_literals;
using engine::HealthStatus;

// Shared by the tests that must get past the check of the settings. No connection is opened with
// it, because the backends here only record and answer.
const VireonConfig kConfig{"db.praxis.test", 5432, "praxis", "praxis", "", SslMode::Prefer};

TEST(VireonHealth, TheBoundIsEightSecondsByDefault) {
  // Read from parts built without arguments, so it pins the default that applies when a caller
  // sets no bound.
  EXPECT_EQ(VireonToolParts{}.health_timeout, 8s);
}

TEST(VireonHealth, WithoutSettingsAllFourAreMissingEvenWithABackend) {
  VireonTool tool;
  tool.set_db_backend(std::make_shared<test::RecordingBackend>());
  // A backend is set and still the missing settings are reported, so the settings are checked
  // first. As in the other cases here, the trouble is a status inside a successful result, which
  // is why value() can be called directly.
  EXPECT_EQ(tool.health_check().value(),
            HealthStatus::needs_configuration({"host", "database", "username", "password"}));
}

TEST(VireonHealth, WithoutABackendItIsNotWired) {
  VireonTool tool;
  tool.set_config(kConfig);
  EXPECT_EQ(tool.health_check().value(), HealthStatus::disconnected("vireon sidecar backend is not wired"));
}

TEST(VireonHealth, TheConnectionTestsAnswerIsMapped) {
  struct Case {
    AppResult<engine::ToolResult> answer;
    HealthStatus expected;
  };
  // Only a boolean true in "ok" means connected; the text "true" does not, even when the call
  // itself succeeded. The reason shown is "error" if that is a text, otherwise the whole content:
  // the number 7 is passed over and the full JSON appears. Content that is not JSON is shown as it
  // is, and a failed call shows its error message.
  const std::vector<Case> cases = {
      {engine::ToolResult{true, R"({"ok":true,"version":"15"})", {}}, HealthStatus::connected()},
      {engine::ToolResult{false, R"({"ok":false,"error":"refused"})", {}}, HealthStatus::disconnected("refused")},
      {engine::ToolResult{true, R"({"ok":"true","error":"text ok"})", {}}, HealthStatus::disconnected("text ok")},
      {engine::ToolResult{true, R"({"ok":"true"})", {}}, HealthStatus::disconnected(R"({"ok":"true"})")},
      {engine::ToolResult{true, R"({"ok":false,"error":7})", {}},
       HealthStatus::disconnected(R"({"ok":false,"error":7})")},
      {engine::ToolResult{true, "connection refused", {}}, HealthStatus::disconnected("connection refused")},
      {fail(AppError::config("vireon is not configured or is disabled")),
       HealthStatus::disconnected("Configuration error: vireon is not configured or is disabled")},
  };
  for (const auto& c : cases) {
    // Each case has its own backend, so exactly one recorded call proves that a health check asks
    // once and does not retry.
    auto backend = std::make_shared<test::RecordingBackend>([&](const test::RecordedCall&) { return c.answer; });
    VireonTool tool;
    tool.set_config(kConfig);
    tool.set_db_backend(backend);
    EXPECT_EQ(tool.health_check().value(), c.expected);
    const auto calls = backend->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].operation, "vireon_test_connection");
    EXPECT_EQ(calls[0].params, Json::object());
    EXPECT_FALSE(calls[0].approved);
  }
}

TEST(VireonHealth, ATestThatOutlivesTheBoundTimesOut) {
  // The backend waits until the test lets it go; the abandoned call ends after the check has answered.
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
  };
  // Shared, and captured by value below, because the abandoned call may still wait on it when the
  // test body has returned. A gate on the stack could be gone by then.
  auto gate = std::make_shared<Gate>();
  auto backend = std::make_shared<test::RecordingBackend>([gate](const test::RecordedCall&) {
    std::unique_lock lock(gate->mutex);
    // The condition covers both orders: if the gate is already open, the call does not wait at
    // all, and a spurious wake-up sends it back to waiting.
    gate->opened.wait(lock, [&] { return gate->open; });
    return AppResult<engine::ToolResult>(engine::ToolResult{true, R"({"ok":true})", {}});
  });
  // A bound of 50 ms instead of the default keeps the test short.
  VireonTool tool(VireonToolParts{{}, {}, 50ms});
  tool.set_config(kConfig);
  tool.set_db_backend(backend);
  // The gate is still closed here, so the check can only return by giving up on the call.
  EXPECT_EQ(tool.health_check().value(), HealthStatus::disconnected("connection test timed out"));
  {
    // The flag is set under the mutex so that the waiting call cannot miss it between testing the
    // condition and falling asleep. Without the opening it would wait for ever.
    std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  gate->opened.notify_all();
}

} // namespace
} // namespace corvella::vireon
