// The write tools through the real connector program, against a practice database of the test's own:
// a rehearsal changes nothing and shows its statements, an approved call with the matching expectation
// commits, another practice is refused, and the read-only role neither lists nor runs them.

#include <chrono>

#include <gtest/gtest.h>

#include "connector_test_support.hpp"
#include "import_test_database.hpp"
#include "support/postgres.hpp"

namespace corvella::connector {
namespace {

using namespace std::chrono_literals;
using corvella::test::postgres_env;

// Runs the connector on a fresh database and reaches the tools through an MCP client, while admin_
// reads the tables from a separate session.
class ImportThroughConnector : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = test::create_practice_database();
    admin_ = std::make_unique<test::AdminConnection>(database_);
  }
  // The client is a local of the test body and is gone by now; admin_ closes next, before its
  // database is dropped.
  void TearDown() override {
    admin_.reset();
    test::drop_practice_database(database_);
  }

  std::unique_ptr<mcp::Client> start(test::Role role) { return test::start_connector_on(database_, role); }

  Json call(mcp::Client& client, const std::string& tool, const Json& arguments) {
    return test::call_tool(client, tool, arguments);
  }

  // Sorted by ident, so a new row with the highest ident ends the text and can be expected as the
  // earlier text plus one line.
  std::string rows() { return admin_->run("SELECT ident, kuerzel, farbe FROM terminart ORDER BY ident"); }

  std::string database_;
  std::unique_ptr<test::AdminConnection> admin_;
};

TEST_F(ImportThroughConnector, RehearsesThenCommitsOnlyWithTheApprovedPractice) {
  // Rehearsal, refusal and commit run in turn over this one client, so the commit also shows that
  // neither earlier call left the connector unusable.
  auto client = start(test::Role::ReadWrite);
  ASSERT_TRUE(client);
  const Json items =
      Json::array({Json{{"kuerzel", "ab"}, {"bezeichnung", "Neu"}, {"dauer", 10}, {"farbe", "#FF8000"}}});
  const std::string before = rows();

  const Json rehearsal = call(*client, "vireon_import_terminarten", Json{{"terminarten", items}});
  ASSERT_EQ(rehearsal["ok"], true) << rehearsal;
  auto report = parse_json(rehearsal["result"].get<std::string>());
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ((*report)["dry_run"], true);
  EXPECT_EQ((*report)["statements"].back()["sql"], "ROLLBACK");
  EXPECT_EQ(rows(), before);

  const Json expect{
      {"kundennummer", postgres_env().kundennummer}, {"host", postgres_env().host}, {"database", database_}};
  // One changed field is enough for a refusal, even though commit is true and host and database
  // match.
  Json wrong = expect;
  wrong["kundennummer"] = "1";
  const Json refused =
      call(*client, "vireon_import_terminarten", Json{{"terminarten", items}, {"commit", true}, {"expect", wrong}});
  EXPECT_EQ(refused, Json({{"ok", false}, {"error", "kundennummer_changed"}, {"result", "{}"}}));
  EXPECT_EQ(rows(), before);

  const Json committed =
      call(*client, "vireon_import_terminarten", Json{{"terminarten", items}, {"commit", true}, {"expect", expect}});
  ASSERT_EQ(committed["ok"], true) << committed;
  // Ident 4 follows the fixture's last one, as the rehearsal and the refusal left no row behind.
  EXPECT_EQ(rows(), before + "4|AB|1.000000#0.501961#0.000000#1.000000,\n");
}

TEST_F(ImportThroughConnector, TheReadOnlyRoleNeitherListsNorRunsTheWriteTools) {
  auto client = start(test::Role::ReadOnly);
  ASSERT_TRUE(client);
  auto tools = client->list_tools(30s);
  ASSERT_TRUE(tools.has_value());
  for (const auto& tool : *tools) EXPECT_EQ(tool.name.rfind("vireon_import_", 0), std::string::npos) << tool.name;
  // A tool absent from the list could still be called by name, so each name is tried. The argument
  // fits the first tool, yet the answer is the same for all five.
  for (const char* name : {"vireon_import_terminarten", "vireon_import_ressourcen", "vireon_import_todo_links",
                           "vireon_import_todovorlagen", "vireon_invalidate_cache"}) {
    auto answer = client->call_tool(name, Json{{"terminarten", Json::array()}}, 30s);
    ASSERT_FALSE(answer.has_value()) << name;
    EXPECT_EQ(answer.error().code, mcp::kInvalidParams);
    EXPECT_EQ(answer.error().message, "tool not found");
  }
}

} // namespace
} // namespace corvella::connector
