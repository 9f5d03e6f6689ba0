// The connector commands and the connection test of the running connector, over the fake connector.

#include <gtest/gtest.h>

#include "config/credentials.hpp"
#include "connection_commands/connection_commands_support.hpp"
#include "connections/connection_store.hpp"
#include "support/log_capture.hpp"
#include "util/random.hpp"

namespace corvella::commands::test {
namespace {

// Adds the tool's own password to the base fixture, so the connector can be started on the tool's
// settings without saving or activating a connection first.
class ConnectorCommandsTest : public ConnectionCommandsTest {
 protected:
  void SetUp() override {
    // The base part has to be called by hand, as this override replaces it; the settings and the
    // command table come from there.
    ConnectionCommandsTest::SetUp();
    ASSERT_TRUE(set_credential(kVireonPasswordAccount, "legacy-secret"));
  }
  // Sends a real query instead of reading the reported state, so it tells whether the connector
  // answers.
  bool connector_runs() { return static_cast<bool>(sidecar_->call("vireon_query", Json::object())); }
};

// A process gets its environment when it starts. The fake's answers are therefore set before the
// connector runs, and it is shut down before each change so that the next command starts it with
// the new ones.
TEST_F(ConnectorCommandsTest, TestConnectionAnswersItsKeys) {
  // Configured and passing: the three values copied from the connector's connection info, in key order.
  ::setenv("FAKE_CONNECTOR_ANSWERS",
           R"({"vireon_test_connection": "{\"ok\":true}",
               "vireon_connection_info": "{\"encrypted\":true,\"host\":\"db\",\"database\":\"praxis\",\"requested_ssl_mode\":\"require\"}"})",
           1);
  Answer answer = run("test_vireon_connection");
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  // Compared as text because the order of the keys is part of what is checked; comparing Json
  // values would ignore it. The requested SSL mode is in the connector's answer but isn't passed
  // on.
  EXPECT_EQ(
      answer.value.dump(),
      R"({"database":"praxis","encrypted":true,"host":"db","message":"Successfully connected to Vireon database","success":true})");

  // A failed info call leaves them null.
  sidecar_->shutdown();
  ::setenv("FAKE_CONNECTOR_ANSWERS",
           R"({"vireon_test_connection": "{\"ok\":true}", "vireon_connection_info": "!crash"})", 1);
  answer = run("test_vireon_connection");
  // The test itself passed, so success stays true when the connector crashes on the info call. The
  // three keys are still present, as null.
  EXPECT_EQ(
      answer.value.dump(),
      R"({"database":null,"encrypted":null,"host":null,"message":"Successfully connected to Vireon database","success":true})");

  // The connector reports a failed test.
  sidecar_->shutdown();
  ::setenv("FAKE_CONNECTOR_ANSWERS",
           R"({"vireon_test_connection": "{\"ok\":false,\"error\":\"password authentication failed\"}"})", 1);
  answer = run("test_vireon_connection");
  // A failed test has just the two keys, and the connector's own error text follows the fixed
  // beginning of the message.
  EXPECT_EQ(answer.value,
            Json::parse(R"({"message":"Connection failed: password authentication failed","success":false})"));

  // Without connection settings.
  tool_configured_ = false;
  answer = run("test_vireon_connection");
  EXPECT_EQ(answer.value,
            Json::parse(R"({"message":"Configuration needed: host, database, username, password","success":false})"));
}

// The id is compared exactly: another case, a space on either side and the empty id are all
// unknown. The connector is started first, so a wrongly accepted id would show up as a stopped
// connector.
TEST_F(ConnectorCommandsTest, UnknownConnectorIdsChangeNothing) {
  ASSERT_TRUE(run("vireon_sidecar_restart").ok);
  ASSERT_TRUE(connector_runs());
  const std::string before = config_text();
  for (const char* id : {"Vireon", " vireon", "vireon ", ""}) {
    for (const char* command : {"remove_connector", "set_connector_enabled"}) {
      // Both commands get the same arguments; remove_connector has no use for "enabled" and must
      // still answer about the id.
      const Answer answer = run(command, Json{{"id", id}, {"enabled", false}});
      EXPECT_EQ(answer.error_message(), std::string("Configuration error: unknown connector: ") + id) << command;
    }
  }
  EXPECT_EQ(run("remove_connector", Json{{"id", "Vireon"}}).error_body()["code"], "CONFIG_ERROR");
  EXPECT_TRUE(connector_runs());
  EXPECT_EQ(config_text(), before);
  EXPECT_EQ(get_credential(kVireonPasswordAccount)->value_or(""), "legacy-secret");
}

TEST_F(ConnectorCommandsTest, ListingToolsNeverStartsTheConnector) {
  const Answer none = run("list_vireon_tools");
  ASSERT_TRUE(none.ok) << none.value.dump();
  EXPECT_EQ(none.value, Json::array());
  // Checked after the listing, so a listing that started the connector would be noticed. The empty
  // list is a success, not an error.
  EXPECT_NE(run("vireon_sidecar_status").value["state"], "up");

  const Answer started = run("vireon_sidecar_restart");
  ASSERT_EQ(started.value["state"], "up") << started.value.dump();
  const Answer listed = run("list_vireon_tools");
  ASSERT_TRUE(listed.ok);
  ASSERT_FALSE(listed.value.empty()) << listed.value.dump();
  for (const auto& tool : listed.value) {
    EXPECT_TRUE(tool["name"].is_string()) << tool.dump();
    EXPECT_TRUE(tool["description"].is_string()) << tool.dump();
  }
}

TEST_F(ConnectorCommandsTest, EnablingStartsAndDisablingStops) {
  corvella::test::LogCapture log;
  Answer off = run("set_connector_enabled", Json{{"id", "vireon"}, {"enabled", false}});
  ASSERT_TRUE(off.ok) << off.value.dump();
  // The query must fail while the connector is disabled, so a call may not bring it back up.
  EXPECT_FALSE(connector_runs());
  EXPECT_FALSE(load_config()->tools.at("vireon").enabled);
  // The fixture's value starts at -1, so disabling has written the 0.
  EXPECT_EQ(write_access_->load(), 0);

  Answer on = run("set_connector_enabled", Json{{"id", "vireon"}, {"enabled", true}});
  ASSERT_TRUE(on.ok);
  EXPECT_EQ(on.value["state"], "up") << on.value.dump();
  EXPECT_TRUE(load_config()->tools.at("vireon").enabled);
  EXPECT_NE(log.text().find("[CONNECTOR] vireon DISABLED"), std::string::npos);
  EXPECT_NE(log.text().find("[CONNECTOR] vireon ENABLED"), std::string::npos);

  EXPECT_EQ(run("vireon_sidecar_status").value["state"], "up");
  Answer restarted = run("vireon_sidecar_restart");
  EXPECT_EQ(restarted.value["state"], "up");
  // With no active connection there is nothing to reconnect: the answer is null and the running
  // connector is left as it is.
  EXPECT_EQ(run("vireon_reconnect_active").value, nullptr);
  EXPECT_TRUE(connector_runs());
}

TEST_F(ConnectorCommandsTest, EnablingWithoutAnEntryCreatesOneAndDoesNotStart) {
  write_config_text(R"({"default_model": "", "models": {}, "tools": {}})");
  corvella::test::LogCapture log;
  Answer on = run("set_connector_enabled", Json{{"id", "vireon"}, {"enabled", true}});
  ASSERT_TRUE(on.ok) << on.value.dump();
  // Enabling creates the entry but no server is named yet, so the command succeeds and reports the
  // state instead of failing. The entry is enabled and not configured, with empty settings.
  EXPECT_EQ(on.value["state"], "not_configured");
  const auto entry = load_config()->tools.at("vireon");
  EXPECT_TRUE(entry.enabled);
  EXPECT_FALSE(entry.configured);
  EXPECT_EQ(entry.settings, Json::object());
  EXPECT_NE(log.text().find("[CONNECTOR] vireon enabled but not started: "), std::string::npos);
}

TEST_F(ConnectorCommandsTest, RemovingForgetsTheEntrysCredentialsOnly) {
  // Sets up both kinds of password: one under a saved connection's own id, which must survive, and
  // the tool's read and write items, which must go.
  auto saved = connections::test::saved("Praxis");
  ASSERT_TRUE(connections::store_connection(saved));
  ASSERT_TRUE(set_credential(*connections::key_for(saved.id), "saved-pw"));
  ASSERT_TRUE(set_credential("vireon_write_password", "old-write"));
  ASSERT_TRUE(run("vireon_sidecar_restart").ok);
  ASSERT_TRUE(connector_runs());

  corvella::test::LogCapture log;
  Answer removed = run("remove_connector", Json{{"id", "vireon"}});
  ASSERT_TRUE(removed.ok) << removed.value.dump();
  EXPECT_EQ(removed.value, Json::parse(R"({"state":"not_configured"})"));
  EXPECT_FALSE(connector_runs());
  EXPECT_FALSE(get_credential(kVireonPasswordAccount)->has_value());
  EXPECT_FALSE(get_credential("vireon_write_password")->has_value());
  const auto entry = load_config()->tools.at("vireon");
  // The entry itself stays in the settings with both flags off, and the saved connections stay
  // with it.
  EXPECT_FALSE(entry.enabled);
  EXPECT_FALSE(entry.configured);
  ASSERT_EQ(stored_list().size(), 1u);
  EXPECT_EQ(password_of(saved.id), "saved-pw");
  EXPECT_NE(log.text().find("[CONNECTOR] vireon REMOVED — credentials forgotten, sidecar stopped"), std::string::npos);
  // Removing handles the password, so its value must not end up in the log.
  EXPECT_EQ(log.text().find("legacy-secret"), std::string::npos);

  // Nothing left to delete is no failure.
  EXPECT_TRUE(run("remove_connector", Json{{"id", "vireon"}}).ok);
}

TEST_F(ConnectorCommandsTest, ListsTheOneConnector) {
  Answer listed = run("list_connectors");
  ASSERT_TRUE(listed.ok);
  ASSERT_EQ(listed.value.size(), 1u);
  EXPECT_EQ(listed.value[0]["id"], "vireon");
  EXPECT_EQ(listed.value[0]["has_read_credential"], true);
  ASSERT_TRUE(delete_credential(kVireonPasswordAccount));
  // The flag follows the keychain at once, although the settings haven't changed.
  EXPECT_EQ(run("list_connectors").value[0]["has_read_credential"], false);
}

} // namespace
} // namespace corvella::commands::test
