/*
 * Lets tests call the connection commands by name, through the application's command table and
 * run_command(), and look at what was stored. SetUp fills setup_ with the fixture's own parts; the
 * first run() builds the command bodies from it and puts them into the table, which then serves
 * until TearDown. A test that wants a different setup_ must therefore change it before its first
 * run().
 */
#include "connection_commands/connection_commands_support.hpp"

#include "commands/dispatcher.hpp"
#include "config/credentials.hpp"
#include "connections/connection_store.hpp"
#include "support/postgres.hpp"

namespace corvella::commands::test {

// An error can arrive as a JSON string whose text is JSON again, so it is parsed a second time
// here. Any other value, plain error text included, gives an empty object, so callers can look up
// a field without checking first.
Json Answer::error_body() const {
  if (!value.is_string()) return Json::object();
  auto parsed = parse_json(value.get<std::string>());
  return parsed && parsed->is_object() ? *parsed : Json::object();
}

AppResult<engine::ToolResult> HealthOnlyTool::execute(std::string_view, Json) const {
  return fail(AppError::internal("not offered by the test double"));
}

// Missing configuration is reported before the backend is asked, so that case needs no working
// backend.
AppResult<engine::HealthStatus> HealthOnlyTool::health_check() const {
  if (!configured_) return engine::HealthStatus::needs_configuration({"host", "database", "username", "password"});
  auto answer = backend_.execute("vireon_test_connection", Json::object());
  if (!answer) return engine::HealthStatus::disconnected(answer.error().message());
  auto parsed = parse_json(answer->content);
  // The call itself succeeding says nothing about the connection; only "ok": true in the answer
  // does. {"ok": false, "error": "refused"} gives "refused", and an answer without an error text
  // is passed on whole.
  if (parsed && parsed->is_object() && parsed->value("ok", false)) return engine::HealthStatus::connected();
  if (parsed && parsed->is_object() && parsed->contains("error") && (*parsed)["error"].is_string()) {
    return engine::HealthStatus::disconnected((*parsed)["error"].get<std::string>());
  }
  return engine::HealthStatus::disconnected(answer->content);
}

void ConnectionCommandsTest::SetUp() {
  SupervisorTest::SetUp();
  // The test CA is the trust store of every verified session.
  ::setenv("SSL_CERT_FILE", corvella::test::postgres_env().ca_file.c_str(), 1);
  parked_ = std::make_shared<connections::ParkedProbes>();
  setup_.parked = parked_;
  // Only a plain pointer is handed over, so the sidecar must outlive the command bodies.
  setup_.sidecar = sidecar_.get();
  // The closure holds its own share of the value, so it stays valid however long the bodies keep
  // it.
  auto access = write_access_;
  setup_.set_write_access = [access](bool allowed) { *access = allowed ? 1 : 0; };
  setup_.person = &vireon::test::nobody_signed_in;
  // Reads tool_configured_ at each call, so a test can change it between two commands.
  setup_.vireon_tool = [this]() -> std::shared_ptr<const engine::Tool> {
    return std::make_shared<HealthOnlyTool>(*backend_, tool_configured_);
  };
  // Captures settings_tool_ as it is now; replacing the member later has no effect on this
  // closure.
  setup_.vireon_settings_tool = [tool = settings_tool_] { return std::shared_ptr<const vireon::VireonTool>(tool); };
  setup_.practice_server.api_key = "test-practice-key";
}

void ConnectionCommandsTest::TearDown() {
  // The bodies go first, since they were built with pointers to the sidecar and to this fixture.
  table_.reset();
  ::unsetenv("SSL_CERT_FILE");
  SupervisorTest::TearDown();
}

Answer ConnectionCommandsTest::run(std::string_view name, const Json& args) {
  if (!table_) {
    ConnectionCommands bodies = make_connection_commands(setup_);
    table_.emplace(application_command_table());
    // The pointers lead into the local bodies, so they are good only inside this block.
    const std::pair<std::string_view, CommandBody*> mine[] = {
        {"vireon_save_connection", &bodies.vireon_save_connection},
        {"vireon_save_connection_fields", &bodies.vireon_save_connection_fields},
        {"vireon_update_connection", &bodies.vireon_update_connection},
        {"vireon_list_connections", &bodies.vireon_list_connections},
        {"vireon_activate_connection", &bodies.vireon_activate_connection},
        {"vireon_active_connection", &bodies.vireon_active_connection},
        {"vireon_disconnect", &bodies.vireon_disconnect},
        {"vireon_forget_connection", &bodies.vireon_forget_connection},
        {"vireon_forget_all_connections", &bodies.vireon_forget_all_connections},
        {"vireon_set_write_mode", &bodies.vireon_set_write_mode},
        {"vireon_connection_target", &bodies.vireon_connection_target},
        {"vireon_probe_connection", &bodies.vireon_probe_connection},
        {"vireon_probe_saved_connection", &bodies.vireon_probe_saved_connection},
        {"vireon_probe_active", &bodies.vireon_probe_active},
        {"vireon_probe_server", &bodies.vireon_probe_server},
        {"test_vireon_connection", &bodies.test_vireon_connection},
        {"list_connectors", &bodies.list_connectors},
        {"set_connector_enabled", &bodies.set_connector_enabled},
        {"remove_connector", &bodies.remove_connector},
        {"list_vireon_tools", &bodies.list_vireon_tools},
        {"vireon_sidecar_status", &bodies.vireon_sidecar_status},
        {"vireon_sidecar_restart", &bodies.vireon_sidecar_restart},
        {"vireon_reconnect_active", &bodies.vireon_reconnect_active},
    };
    // A command missing from the list above keeps the body it has in the application's table, so a
    // new connection command needs its line there.
    for (const auto& [command, body] : mine) table_->replace_body(command, *body);
  }
  const CommandEntry* entry = table_->find(name);
  EXPECT_NE(entry, nullptr) << name;
  // EXPECT does not stop the function, and ASSERT cannot be used where a value is returned, so an
  // unknown name leaves here with an empty answer.
  if (entry == nullptr) return {};
  EXPECT_EQ(entry->mode, RunMode::Task) << name;
  Answer answer;
  CommandContext context{std::string(name), "main", nullptr};
  // The callback writes to a local by reference, so it must have run before run_command() returns.
  // Text that is not JSON is kept as a string.
  run_command(*entry, context, args, platform::Responder([&](bool ok, std::string text) {
    answer.ok = ok;
    auto parsed = parse_json(text);
    answer.value = parsed ? *parsed : Json(text);
  }));
  return answer;
}

// An empty password stands for the read-only user's real one, so this cannot build a login with an
// empty password.
Json ConnectionCommandsTest::plain_params(const std::string& password) {
  const auto& env = corvella::test::postgres_env();
  return Json{{"host", env.host},
              {"port", env.plain_port},
              {"database", env.database},
              {"username", env.read_only.user},
              {"password", password.empty() ? env.read_only.password : password},
              {"ssl_mode", "disable"}};
}

// Two checks, because the command can succeed while the probe it reports on did not. The id is
// empty if the answer has none.
std::string ConnectionCommandsTest::probe_ok(const Json& params) {
  auto answer = run("vireon_probe_connection", Json{{"params", params}});
  EXPECT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value.value("ok", false), true) << answer.value.dump();
  return answer.value.value("connection_id", std::string());
}

// Starts from the defaults rather than from the stored configuration. A failed save ends only this
// function; the calling test goes on.
void ConnectionCommandsTest::write_entry(bool enabled, bool configured, const Json& settings) const {
  AppConfig config = AppConfig::defaults();
  config.tools["vireon"] = ToolConfig{enabled, configured, settings};
  ASSERT_TRUE(save_config(config));
}

std::vector<connections::SavedConnection> ConnectionCommandsTest::stored_list() const {
  return connections::list_in(stored_settings());
}

// No key for the id, a failed read and no stored password all give nullopt and cannot be told
// apart.
std::optional<std::string> ConnectionCommandsTest::password_of(const std::string& id) const {
  auto key = connections::key_for(id);
  if (!key) return std::nullopt;
  auto stored = get_credential(*key);
  return stored ? *stored : std::nullopt;
}

} // namespace corvella::commands::test
