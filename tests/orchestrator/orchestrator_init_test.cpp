// The orchestrator initialisation on a settings file, keychain, connector supervisor (the fake
// connector) and backend of the test's own: the ten steps' lines in their order for each situation, and
// the engine they leave in the slot.

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "config/app_config.hpp"
#include "config/credentials.hpp"
#include "engine/engine_state.hpp"
#include "engine/system_prompt.hpp"
#include "knowledge/knowledge_tool.hpp"
#include "services/services_support.hpp"
#include "startup/orchestrator_init.hpp"
#include "supervisor/supervisor_test_support.hpp"
#include "support/log_capture.hpp"

namespace corvella::startup {
namespace {

constexpr std::string_view kPassword = "pw-never-in-a-log-7431";

// The lines of the steps (and of the operations they call that say what a step did), as "level
// message", in log order; the rest of the log (request details and the like) is left out.
std::vector<std::string> step_lines(const std::string& log) {
  static const std::vector<std::string_view> kPrefixes = {
      "Initializing orchestrator",  "Loaded saved Vireon configuration",
      "[SIDECAR] vireon sidecar",   "[VIREON] ",
      "Registering tool: ",         "Registering model: ",
      "Failed to load discoveries", "[INIT] ",
      "Orchestrator initialized"};
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    // "[time] [capture] [level] message"
    const auto logger = line.find("] [capture] [");
    if (logger == std::string::npos) continue;
    const auto level_start = logger + 13;
    const auto level_end = line.find("] ", level_start);
    const std::string level = line.substr(level_start, level_end - level_start);
    const std::string message = line.substr(level_end + 2);
    for (const auto prefix : kPrefixes) {
      if (message.starts_with(prefix)) {
        out.push_back(level + " " + message);
        break;
      }
    }
  }
  return out;
}

std::vector<std::string> with_tools(std::vector<std::string> before, const std::vector<std::string>& after) {
  for (const char* tool : {"vireon", "knowledge", "local_action", "file_action"}) {
    before.push_back(std::string("info Registering tool: ") + tool);
  }
  before.insert(before.end(), after.begin(), after.end());
  return before;
}

const std::vector<std::string> kNotSignedIn = {
    "warning Failed to load discoveries from Supabase: Unauthorized - please sign in",
    "info [INIT] Checking for Supabase authentication...",
    "info [INIT] User not authenticated - WebChatModel not registered",
    "info [INIT] Sign in via Settings to enable cloud chat", "info Orchestrator initialized"};

// A keychain that cannot be read.
class BrokenKeychain : public CredentialStore {
 public:
  Result<std::optional<std::string>, KeychainFailure> read(std::string_view) override { return fail(locked()); }
  Result<void, KeychainFailure> write(std::string_view, std::string_view) override { return fail(locked()); }
  Result<bool, KeychainFailure> remove(std::string_view) override { return fail(locked()); }

 private:
  static KeychainFailure locked() { return KeychainFailure{-25308, "locked"}; }
};

class OrchestratorInitTest : public vireon::test::SupervisorTest {
 protected:
  void SetUp() override {
    services_test::backend();
    SupervisorTest::SetUp();
    services_test::backend().set_max_rows(0);
    services_test::backend().set_rows("llm_discoveries", {});
    services_test::backend().server().clear_requests();
    ASSERT_TRUE(set_credential(kVireonPasswordAccount, kPassword));
  }

  OrchestratorParts parts() {
    return OrchestratorParts{tool_,
                             *sidecar_,
                             &vireon::test::nobody_signed_in,
                             knowledge::knowledge_tool(),
                             actions_,
                             signed_in_access(),
                             engine_.orchestrator};
  }

  // Runs the initialisation and answers its step lines; the password reaches no line.
  std::vector<std::string> run_init() {
    test::LogCapture log;
    initialize_orchestrator(parts());
    EXPECT_EQ(log.text().find(kPassword), std::string::npos) << log.text();
    full_log_ = log.text();
    return step_lines(full_log_);
  }

  void write_entry(bool enabled, bool configured) const {
    AppConfig config = AppConfig::defaults();
    config.tools["vireon"] = ToolConfig{enabled, configured, stored_settings()};
    ASSERT_TRUE(save_config(config));
  }

  // The engine in the slot has the four tools, the model ids given and the digest given.
  void expect_published(const std::vector<std::string>& models, const std::string& digest = "") {
    auto engine = engine_.orchestrator.read();
    ASSERT_TRUE(engine->has_value());
    const auto& published = **engine;
    for (const auto& [operation, tool] :
         std::vector<std::pair<std::string, std::string>>{{"vireon_query", "vireon"},
                                                          {"knowledge_search", "knowledge"},
                                                          {"local_action_list", "local_action"},
                                                          {"file_action_list", "file_action"}}) {
      auto parsed = published.tools().parse_operation_name(operation);
      ASSERT_TRUE(parsed) << operation;
      EXPECT_EQ(parsed->tool, tool);
    }
    std::vector<std::string> ids;
    for (const auto& [id, model] : published.models()) ids.push_back(id);
    EXPECT_EQ(ids, models);
    EXPECT_EQ(published.system_prompt(), engine::build_system_prompt(digest));
    ASSERT_EQ(actions_.providers.all().size(), 1u);
    EXPECT_EQ(actions_.providers.all()[0]->integration(), "vireon");
  }

  std::shared_ptr<vireon::VireonTool> tool_ = std::make_shared<vireon::VireonTool>();
  local_actions::LocalActionState actions_;
  engine::EngineState engine_;
  std::string full_log_;
};

struct NotStartedCase {
  const char* name;
  // Writes the settings file of the case.
  std::function<void(OrchestratorInitTest&)> arrange;
  bool configured;
  std::string reason;
};

class NotStartedTest : public OrchestratorInitTest, public ::testing::WithParamInterface<NotStartedCase> {
 public:
  using OrchestratorInitTest::write_entry;
  void remove_config() const { std::filesystem::remove(data_dir_ / "corvella" / "config.json"); }
};

// Without a running connector: the information line (never a warning) with the reason, no write-access
// step, and every later step all the same.
TEST_P(NotStartedTest, TheLaterStepsRunAndTheEngineIsPublished) {
  const auto& c = GetParam();
  c.arrange(*this);

  std::vector<std::string> before = {"info Initializing orchestrator..."};
  if (c.configured) before.push_back("info Loaded saved Vireon configuration");
  before.push_back("info [SIDECAR] vireon sidecar not started: " + c.reason);
  EXPECT_EQ(run_init(), with_tools(before, kNotSignedIn)) << full_log_;

  expect_published({});
  EXPECT_FALSE(tool_->write_access());
  if (c.configured) {
    EXPECT_EQ(tool_->config(), (vireon::VireonConfig{"db.praxis.test", 5432, "praxis", "praxis", std::string(kPassword),
                                                     vireon::SslMode::Require}));
  } else {
    EXPECT_EQ(tool_->config(), std::nullopt);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotStartedTest,
    ::testing::Values(NotStartedCase{"NoSettingsFile",
                                     [](OrchestratorInitTest& t) { static_cast<NotStartedTest&>(t).remove_config(); },
                                     false, "Configuration error: vireon is not configured or is disabled"},
                      NotStartedCase{
                          "ConfiguredNotEnabled",
                          [](OrchestratorInitTest& t) { static_cast<NotStartedTest&>(t).write_entry(false, true); },
                          true, "Configuration error: vireon is not configured or is disabled"}),
    [](const auto& info) { return std::string(info.param.name); });

// Configured, but the connector fails its handshake: the supervisor's warning counts the failed attempt,
// the step's own line stays an information line, and every later step runs.
TEST_F(OrchestratorInitTest, AConnectorThatFailsToStartIsReportedAsInformation) {
  ::setenv("FAKE_CONNECTOR_HANDSHAKE", "exit", 1);
  auto lines = run_init();

  const std::string reason = "info [SIDECAR] vireon sidecar not started: Internal error: MCP handshake failed: ";
  ASSERT_GE(lines.size(), 3u) << full_log_;
  EXPECT_EQ(lines[2].rfind(reason, 0), 0u) << lines[2];
  lines[2] = reason;
  EXPECT_EQ(lines, with_tools({"info Initializing orchestrator...", "info Loaded saved Vireon configuration", reason},
                              kNotSignedIn))
      << full_log_;
  EXPECT_NE(full_log_.find("[warning] [SIDECAR] spawn failed (1/3): "), std::string::npos) << full_log_;
  EXPECT_EQ(full_log_.find("[warning] [SIDECAR] vireon sidecar not started"), std::string::npos);
  expect_published({});
  EXPECT_FALSE(tool_->write_access());
  EXPECT_EQ(tool_->config(), (vireon::VireonConfig{"db.praxis.test", 5432, "praxis", "praxis", std::string(kPassword),
                                                   vireon::SslMode::Require}));
}

struct StartedCase {
  const char* name;
  const char* tools;
  bool write;
  std::vector<std::string> write_lines;
};

class StartedTest : public OrchestratorInitTest, public ::testing::WithParamInterface<StartedCase> {};

// A started connector: its tools decide the write access, and the Vireon tool reaches it through the
// backend of step 5.
TEST_P(StartedTest, WriteAccessFollowsTheConnectorsTools) {
  const auto& c = GetParam();
  ::setenv("FAKE_CONNECTOR_TOOLS", c.tools, 1);

  std::vector<std::string> before = {"info Initializing orchestrator...", "info Loaded saved Vireon configuration",
                                     // the supervisor's own line, then the step's
                                     "info [SIDECAR] vireon sidecar connected",
                                     "info [SIDECAR] vireon sidecar started"};
  before.insert(before.end(), c.write_lines.begin(), c.write_lines.end());
  EXPECT_EQ(run_init(), with_tools(before, kNotSignedIn)) << full_log_;

  EXPECT_EQ(tool_->write_access(), c.write);
  expect_published({});
  auto answer = tool_->execute("query", Json{{"sql", "SELECT 1"}});
  const Json echoed = SupervisorTest::echoed(answer);
  EXPECT_EQ(echoed.value("tool", ""), "vireon_query");
  // The connector got the password from the keychain, and no log line did.
  EXPECT_EQ(echoed.at("env").value("VIREON_PASSWORD", ""), kPassword);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartedTest,
    ::testing::Values(StartedCase{"WithWriteAccess",
                                  "vireon_query,vireon_test_connection,vireon_import_terminarten",
                                  true,
                                  {"info [VIREON] write access ENABLED (write credential present)",
                                   "info [VIREON] app-side write access synced from sidecar: read+write (role can "
                                   "write)"}},
                      StartedCase{"ReadOnly",
                                  "vireon_query,vireon_test_connection",
                                  false,
                                  {"info [VIREON] write access disabled (read-only \u2014 no write credential)",
                                   "info [VIREON] app-side write access synced from sidecar: read-only"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Step 9 on a stored token: the chat backend is registered and the digest is read as the person.
TEST_F(OrchestratorInitTest, AStoredTokenRegistersTheChatBackend) {
  write_entry(true, false);
  ASSERT_TRUE(set_supabase_access_token(services_test::backend().issue_token("u-1", "u-1@example.test")));
  services_test::backend().set_rows("llm_discoveries", {Json{{"id", "d-1"},
                                                             {"user_id", "u-1"},
                                                             {"category", "correction"},
                                                             {"entity", "terminart"},
                                                             {"discovery", "Use kuerzel"},
                                                             {"verified", false},
                                                             {"usage_count", 3},
                                                             {"created_at", "2026-03-11T08:15:00+00:00"},
                                                             {"last_used_at", "2026-03-11T08:15:00+00:00"}}});

  EXPECT_EQ(run_init(),
            with_tools({"info Initializing orchestrator...",
                        "info [SIDECAR] vireon sidecar not started: Configuration error: vireon is not "
                        "configured or is disabled"},
                       {"info [INIT] Checking for Supabase authentication...",
                        "info [INIT] User is authenticated, registering WebChatModel",
                        "info Registering model: claude-sonnet-4", "info [INIT] WebChatModel registered successfully",
                        "info Orchestrator initialized"}))
      << full_log_;
  expect_published({"claude-sonnet-4"},
                   "\n\n---\n\n## LEARNED KNOWLEDGE (Tier 1: Top 20 by Usage)\n\n"
                   "> This is Tier 1 (always loaded). Use `vireon_search_discoveries` for Tier 2 "
                   "(on-demand).\n\n### Corrections\n\n- **terminart**: Use kuerzel\n\n");
}

// A keychain that cannot be read: the error line of step 9 and no chat backend; the settings' password
// is empty and the connector start reports the settings it could read.
TEST_F(OrchestratorInitTest, AnUnreadableKeychainRegistersNoChatBackend) {
  write_entry(false, true);
  install_credential_store(std::make_shared<BrokenKeychain>());

  const auto lines = run_init();
  ASSERT_EQ(lines.size(), 11u) << full_log_;
  EXPECT_EQ(lines[1], "info Loaded saved Vireon configuration");
  EXPECT_EQ(lines[7].rfind("warning Failed to load discoveries from Supabase: ", 0), 0u) << lines[7];
  EXPECT_EQ(lines[8], "info [INIT] Checking for Supabase authentication...");
  EXPECT_EQ(lines[9].rfind("error [INIT] Error checking auth status: ", 0), 0u) << lines[9];
  EXPECT_EQ(lines[10], "info Orchestrator initialized");
  expect_published({});
  ASSERT_TRUE(tool_->config());
  EXPECT_EQ(tool_->config()->password, "");
}

// A sign-in while the program runs reaches the state of a start with the stored token: the engine built
// without a backend gets the chat backend, once.
TEST_F(OrchestratorInitTest, ASignInWhileRunningRegistersTheChatBackendOnce) {
  write_entry(true, false);
  EXPECT_FALSE(register_chat_backend_after_sign_in(engine_.orchestrator)) << "no engine yet";
  run_init();
  expect_published({});
  ASSERT_TRUE(set_supabase_access_token(services_test::backend().issue_token("u-1", "u-1@example.test")));
  EXPECT_TRUE(register_chat_backend_after_sign_in(engine_.orchestrator));
  EXPECT_TRUE(register_chat_backend_after_sign_in(engine_.orchestrator));
  expect_published({"claude-sonnet-4"});
}

// Step 10 replaces an engine the slot already holds.
TEST_F(OrchestratorInitTest, TheNewEngineReplacesOneAlreadyPublished) {
  auto old_registry = std::make_shared<const engine::ToolRegistry>();
  engine_.orchestrator.write()->emplace(engine::Orchestrator::with_discoveries(old_registry, "old digest"));
  run_init();
  expect_published({});
}

} // namespace
} // namespace corvella::startup
