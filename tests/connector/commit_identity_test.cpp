// The write guard's check of the practice identity against the real database: customer number, host and
// database, each unchanged, changed or missing.

#include <gtest/gtest.h>

#include <cstdlib>

#include "connector_test_support.hpp"
#include "db/connection.hpp"
#include "security/practice_identity.hpp"

namespace corvella::connector {
namespace {

using namespace test;

// Runs guard_commit against the identity read over a live database session. The fixture exports
// the host and database of its config to the environment, so an expectation built from that config
// matches the current target, and removes both variables afterwards. The tests connect, build the
// matching expectation, then vary either the expectation or the rows of the settings table and
// compare the refusal text. The identity sources are built anew from the connection for each guard
// call.
class CommitIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = config_for(Server::Tls, Role::ReadWrite, SslMode::Require);
    ::setenv("VIREON_HOST", config_.host.c_str(), 1);
    ::setenv("VIREON_DATABASE", config_.database.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("VIREON_HOST");
    ::unsetenv("VIREON_DATABASE");
  }
  VireonConfig config_;
};

TEST_F(CommitIdentity, Matrix) {
  auto connection = VireonConnection::connect(config_);
  ASSERT_TRUE(connection) << connection.error().message;
  const auto& env = corvella::test::postgres_env();
  // Built from the same settings the session was opened with, so this expectation must pass; the
  // changed cases below alter it field by field.
  const WriteExpectation same{env.kundennummer, config_.host, config_.database};
  const struct {
    const char* name;
    bool commit;
    // An empty expectation passes only while commit is false; with commit true it is refused as
    // no_expectation.
    std::optional<WriteExpectation> expect;
    // Empty means the guard must let the write through, otherwise this is the whole refusal text.
    std::optional<std::string> refusal;
  } cases[] = {
      {"rehearsal needs nothing", false, std::nullopt, std::nullopt},
      {"unchanged", true, same, std::nullopt},
      {"missing expectation", true, std::nullopt, "no_expectation"},
      {"customer number changed", true, WriteExpectation{"999999", config_.host, config_.database},
       "kundennummer_changed"},
      {"customer number with a trailing space", true,
       WriteExpectation{env.kundennummer + " ", config_.host, config_.database}, "kundennummer_changed"},
      {"host changed", true, WriteExpectation{env.kundennummer, "localhost", config_.database}, "target_changed"},
      {"database changed", true, WriteExpectation{env.kundennummer, config_.host, "other"}, "target_changed"},
      {"both changed: the customer number is checked first", true, WriteExpectation{"1", "localhost", "other"},
       "kundennummer_changed"},
  };
  for (const auto& c : cases) {
    auto result = guard_commit(c.commit, c.expect, identity_sources(*connection));
    if (c.refusal) {
      // Must stop the test on failure, because the next line reads error(), which a successful
      // result does not have.
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().text(), *c.refusal) << c.name;
    } else {
      EXPECT_TRUE(result) << c.name << ": " << result.error().text();
    }
  }
}

TEST_F(CommitIdentity, MissingAndAmbiguousCustomerNumber) {
  auto connection = VireonConnection::connect(config_);
  ASSERT_TRUE(connection) << connection.error().message;
  const auto& env = corvella::test::postgres_env();
  const WriteExpectation same{env.kundennummer, config_.host, config_.database};
  // Inside a transaction that is rolled back, so the shared table stays as it was.
  ASSERT_TRUE(connection->run_simple("BEGIN", std::chrono::seconds(5)));
  // The idents 9001 and 9002 are fixed, so they must be free in the shared table.
  ASSERT_TRUE(
      connection->execute("INSERT INTO systemeinstellungelement (ident, bezeichner, wert) VALUES (9001, "
                          "'kundennummer', NULL)"));
  EXPECT_TRUE(guard_commit(true, same, identity_sources(*connection))); // a NULL row beside a valid one
  // The second row repeats the valid number exactly: two equal values are already ambiguous, the
  // guard does not merge them.
  ASSERT_TRUE(
      connection->execute("INSERT INTO systemeinstellungelement (ident, bezeichner, wert) VALUES (9002, "
                          "'kundennummer', $1)",
                          {PgParam::of_text(env.kundennummer)}));
  auto ambiguous = guard_commit(true, same, identity_sources(*connection));
  ASSERT_FALSE(ambiguous);
  EXPECT_EQ(ambiguous.error().text(), "could not read the practice identity before writing: ambiguous_kundennummer");
  EXPECT_EQ(ambiguous.error().code, GuardRefusal::Code::IdentityUnreadable);
  EXPECT_EQ(ambiguous.error().identity, (KundennummerError{KundennummerError::Kind::Ambiguous, {}}));
  // Deletes the original row as well as the two added ones, so no candidate is left and the
  // refusal changes from ambiguous to missing.
  ASSERT_TRUE(connection->execute("DELETE FROM systemeinstellungelement WHERE bezeichner = 'kundennummer'"));
  auto missing = guard_commit(true, same, identity_sources(*connection));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "could not read the practice identity before writing: no_kundennummer");
  EXPECT_EQ(missing.error().identity, (KundennummerError{KundennummerError::Kind::Missing, {}}));
  // If an assertion fails earlier, this line is not reached; the server then discards the open
  // transaction when the session ends.
  ASSERT_TRUE(connection->run_simple("ROLLBACK", std::chrono::seconds(5)));
}

} // namespace
} // namespace corvella::connector
