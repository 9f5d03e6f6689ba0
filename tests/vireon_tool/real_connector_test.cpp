// The Vireon tool through the real connector program on a practice database of the test's own: a
// query answers the practice's rows, and the health check reports the connection.

#include <gtest/gtest.h>

#include "config/credentials.hpp"
#include "connector/import_test_database.hpp"
#include "supervisor/supervisor_test_support.hpp"
#include "support/postgres.hpp"
#include "vireon/sidecar_start.hpp"
#include "vireon/vireon_tool.hpp"

namespace corvella::vireon {
namespace {

using namespace std::chrono_literals;
using corvella::test::postgres_env;

// Each test gets a practice database of its own, so a committed import in one cannot change the
// rows that another one counts.
class VireonToolOnTheRealConnector : public test::SupervisorTest {
 protected:
  void SetUp() override {
    SupervisorTest::SetUp();
    // The database has to exist before the connector is pointed at it, and its name goes into the
    // tool's settings as well.
    database_ = connector::test::create_practice_database();
    use_real_connector(database_);
    // The port for TLS goes together with SslMode::Require, and the read-write login is needed for
    // the import that commits.
    tool_.set_config(VireonConfig{postgres_env().host, static_cast<std::uint16_t>(postgres_env().tls_port), database_,
                                  postgres_env().read_write.user, postgres_env().read_write.password,
                                  SslMode::Require});
    tool_.set_db_backend(std::make_shared<SidecarDbBackend>(*sidecar_, &test::nobody_signed_in));
  }
  void TearDown() override {
    // Taken down in the reverse order: the tool lets go of its backend before the sidecar it was
    // built on ends, and the database is dropped last, since PostgreSQL by default refuses to drop
    // one that still has connections.
    tool_.set_db_backend(nullptr);
    sidecar_.reset();
    connector::test::drop_practice_database(database_);
    SupervisorTest::TearDown();
  }

  std::string database_;
  VireonTool tool_;
};

TEST_F(VireonToolOnTheRealConnector, AQueryReturnsRows) {
  auto answer = tool_.execute("query", Json{{"sql", "SELECT kuerzel FROM terminart WHERE typ = 0 ORDER BY ident"}});
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_TRUE(answer->success) << answer->content;
  auto envelope = parse_json(answer->content);
  ASSERT_TRUE(envelope) << answer->content;
  EXPECT_EQ((*envelope)["ok"], true) << answer->content;
  // "rows" is itself JSON text inside the envelope, so it has to be parsed a second time.
  auto rows = parse_json((*envelope)["rows"].get<std::string>());
  ASSERT_TRUE(rows);
  ASSERT_TRUE(rows->is_array());
  EXPECT_FALSE(rows->empty()) << answer->content;
  EXPECT_TRUE((*rows)[0].contains("kuerzel"));

  EXPECT_EQ(tool_.health_check().value(), engine::HealthStatus::connected());
  // Here the write access comes from the sidecar and is passed on to the tool, instead of being
  // switched on by hand as in the next test.
  EXPECT_TRUE(sync_write_access_from_sidecar(*sidecar_, [&](bool allowed) { tool_.set_write_access(allowed); }));
  EXPECT_EQ(tool_.get_definitions().size(), 19u);
}

TEST_F(VireonToolOnTheRealConnector, AnApprovedImportCommitsAndAPlainOneIsNotWritten) {
  tool_.set_write_access(true);
  // The same input, with dry_run true, serves both routes below, so the difference in outcome
  // comes from the route alone. The kuerzel is given as "vt", and the count looks for 'VT', the
  // form in which it is stored.
  const Json input{
      {"terminarten",
       Json::array({Json{{"kuerzel", "vt"}, {"bezeichnung", "Neu"}, {"dauer", 10}, {"farbe", "#FF8000"}}})},
      {"dry_run", true}};
  // Names the customer number, host and database that the tool is really connected to, so the
  // approved write meets what it expects.
  const engine::WriteExpectation expectation{postgres_env().kundennummer, postgres_env().host, database_};
  // Counts through the tool's own query, unwrapping the envelope and then the rows. The calls to
  // value() take success for granted, so a failed query ends the test with an exception.
  auto count = [&] {
    auto answer = tool_.execute("query", Json{{"sql", "SELECT count(*) AS n FROM terminart WHERE kuerzel = 'VT'"}});
    return parse_json(parse_json(answer.value().content).value()["rows"].get<std::string>()).value()[0]["n"];
  };
  ASSERT_EQ(count(), 0);

  auto rehearsed = tool_.execute("import_terminarten", input);
  ASSERT_TRUE(rehearsed);
  EXPECT_TRUE(rehearsed->success) << rehearsed->content;
  // The plain call reports success but leaves the count at 0, so success alone does not mean that
  // rows were written.
  EXPECT_EQ(count(), 0);

  auto committed = tool_.execute_approved("import_terminarten", input, expectation);
  ASSERT_TRUE(committed) << committed.error().message();
  EXPECT_TRUE(committed->success) << committed->content;
  EXPECT_EQ(count(), 1);
}

} // namespace
} // namespace corvella::vireon
