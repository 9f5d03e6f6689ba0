// The real connector program under the supervisor, on a practice database of the test's own: the
// connection test answers ok, a model's call of a write tool only rehearses (even when it claims an
// approval of its own), and the approved route with the practice's expectation commits.

#include <gtest/gtest.h>

#include "config/credentials.hpp"
#include "connector/import_test_database.hpp"
#include "supervisor_test_support.hpp"
#include "support/postgres.hpp"
#include "vireon/sidecar_start.hpp"

namespace corvella::vireon {
namespace {

using namespace std::chrono_literals;
using corvella::test::postgres_env;

class RealConnectorTest : public test::SupervisorTest {
 protected:
  // The database has to exist before the administrator's connection opens and before the
  // supervisor is pointed at it.
  void SetUp() override {
    SupervisorTest::SetUp();
    database_ = connector::test::create_practice_database();
    admin_ = std::make_unique<connector::test::AdminConnection>(database_);
    use_real_connector(database_);
  }
  // Takes everything down in reverse. PostgreSQL refuses to drop a database that still has
  // sessions, so the connector and the administrator's connection go first.
  void TearDown() override {
    sidecar_.reset();
    admin_.reset();
    connector::test::drop_practice_database(database_);
    SupervisorTest::TearDown();
  }

  // Reads over a connection separate from the connector's, so it sees only what was committed. The
  // order by ident keeps two readings comparable as text.
  std::string rows() { return admin_->run("SELECT ident, kuerzel, farbe FROM terminart ORDER BY ident"); }

  static Json items() {
    return Json::array({Json{{"kuerzel", "ab"}, {"bezeichnung", "Neu"}, {"dauer", 10}, {"farbe", "#FF8000"}}});
  }

  // Names the practice the connector really runs against; a test changes one field to provoke a
  // refusal.
  engine::WriteExpectation expectation() const { return {postgres_env().kundennummer, postgres_env().host, database_}; }

  std::string database_;
  std::unique_ptr<connector::test::AdminConnection> admin_;
};

TEST_F(RealConnectorTest, TheConnectionTestAnswersOk) {
  const Json answer = echoed(backend_->execute("vireon_test_connection", Json::object()));
  EXPECT_EQ(answer["ok"], true) << answer;
  bool write_access = false;
  EXPECT_TRUE(sync_write_access_from_sidecar(*sidecar_, [&](bool allowed) { write_access = allowed; }));
  EXPECT_TRUE(write_access);
}

TEST_F(RealConnectorTest, APlainImportRehearsesEvenWhenTheModelClaimsAnApproval) {
  const std::string before = rows();
  // The claimed approval is correct in every field, so only its removal on the plain route can
  // explain the rehearsal.
  const Json claimed = Json{
      {"terminarten", items()},
      {"commit", true},
      {"expect",
       Json{{"kundennummer", postgres_env().kundennummer}, {"host", postgres_env().host}, {"database", database_}}}};
  const Json answer = echoed(backend_->execute("vireon_import_terminarten", claimed));
  ASSERT_EQ(answer["ok"], true) << answer;
  // The report is JSON text inside the JSON answer and needs a second parse.
  auto report = parse_json(answer["result"].get<std::string>());
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["dry_run"], true);
  EXPECT_EQ((*report)["statements"].back()["sql"], "ROLLBACK");
  EXPECT_EQ(rows(), before);
}

TEST_F(RealConnectorTest, TheApprovedRouteWithThePracticesExpectationCommits) {
  const std::string before = rows();
  engine::WriteExpectation other = expectation();
  other.kundennummer = "1";
  auto refused = backend_->execute_approved("vireon_import_terminarten", Json{{"terminarten", items()}}, other);
  ASSERT_TRUE(refused);
  // The refusal arrives as an unsuccessful tool result, not as an error of the supervisor: the
  // call itself went through.
  EXPECT_FALSE(refused->success);
  EXPECT_EQ(refused->content, "kundennummer_changed");
  EXPECT_EQ(rows(), before);

  const Json committed =
      echoed(backend_->execute_approved("vireon_import_terminarten", Json{{"terminarten", items()}}, expectation()));
  ASSERT_EQ(committed["ok"], true) << committed;
  // The new row gets ident 4 and sorts last. Its "ab" is stored as "AB", and #FF8000 becomes
  // fractions of 255: 255 gives 1.000000, 128 gives 0.501961 and 0 gives 0.000000, followed by a
  // fourth part of 1.000000.
  EXPECT_EQ(rows(), before + "4|AB|1.000000#0.501961#0.000000#1.000000,\n");
}

} // namespace
} // namespace corvella::vireon
