// The practice-database session against the real test servers: the connect matrix with its texts, the
// READ ONLY proof, statement failures and time limits, reconnects and the write-capability probe.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "connector_test_support.hpp"
#include "db/connection.hpp"
#include "db/row_value.hpp"
#include "db/session.hpp"
#include "server/vireon_mcp.hpp"
#include "support/wait.hpp"

namespace corvella::connector {
namespace {

using namespace test;
using corvella::test::eventually;
using Clock = std::chrono::steady_clock;

// Opens sessions on the test servers and checks what a caller sees of them: result rows, error
// texts, SQLSTATEs and log lines. A config names server, role and SSL mode; connect turns it into
// a session or an error, and ensure_connected and run_read keep such a session in a slot and
// replace it once it is lost. Where the server's own view matters, a separate AdminSession looks
// at it from outside. A LogCapture has to exist before the call whose lines it should hold, and
// tests that write successfully do so between BEGIN and ROLLBACK.
bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Whether the live session is encrypted, as the server reports it.
std::string encrypted(VireonConnection& connection) {
  auto rows = connection.query("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
  EXPECT_TRUE(rows) << rows.error().message;
  // EXPECT_TRUE does not end the function, so this return keeps the code below from reading a
  // failed result. "?" equals neither "yes" nor "no" and fails the caller's comparison too.
  if (!rows || rows->rows.size() != 1) return "?";
  // Values arrive in binary format, where a true boolean is the single byte 1 and not the letter
  // t.
  return rows->rows[0].values[0] == std::string(1, '\x01') ? "yes" : "no";
}

// Ends a session's backend from outside, as a server restart would, and waits until it has gone:
// pg_terminate_backend only signals it, and a reconnect is proven only once it has really gone.
bool terminate_backend(int backend_pid) {
  AdminSession admin;
  const std::string pid = std::to_string(backend_pid);
  admin.value("SELECT pg_terminate_backend(" + pid + ")");
  // The admin session has a backend of its own, so it survives the termination and can count the
  // other one until the answer is the text "0". Callers must assert the result, or a backend still
  // running would go unnoticed.
  return eventually([&] { return admin.value("SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid) == "0"; });
}

// Ends inside the quotes: a test appends the mode in lower case and the rest of the sentence, as
// in "require'.".
const std::string kNoTls = "This server does not offer encrypted connections, and SSL Mode is set to '";
const std::string kTlsOnly = "This server only accepts encrypted connections, and SSL Mode is set to 'Disable'.";
const std::string kBadPassword = "The username or password was not accepted.";
const std::string kFailed = "Failed to connect: ";
const std::string kLayerServer = "layer=SERVER";
const std::string kLayerTcp = "layer=TCP/DNS";
const std::string kLayerTls = "layer=TLS/PROTOCOL";

// One connect attempt and its outcome. A non-empty encrypted field marks a success, and then
// message, contains and layer are not looked at.
struct MatrixCase {
  Server server;
  SslMode mode;
  bool wrong_password;
  std::string encrypted; // "yes"/"no" when the connect succeeds
  std::string message;   // expected prefix of the failure text otherwise
  std::string contains;  // and a part of it
  std::string layer;     // layer named in the warn line
};

TEST(Connection, ConnectMatrix) {
  // Prefer takes what the server offers: the plain server yields an unencrypted session, the TLS
  // server an encrypted one. Require on the plain server and Disable on a TLS server both fail,
  // but with different layers: the first ends in the TLS step, the second is an answer from the
  // server.
  const MatrixCase cases[] = {
      {Server::Plain, SslMode::Disable, false, "no", "", "", ""},
      {Server::Plain, SslMode::Prefer, false, "no", "", "", ""},
      {Server::Plain, SslMode::Require, false, "", kNoTls + "require'.", "", kLayerTls},
      {Server::Tls, SslMode::Disable, false, "", kTlsOnly, "", kLayerServer},
      {Server::Tls, SslMode::Prefer, false, "yes", "", "", ""},
      {Server::Tls, SslMode::Require, false, "yes", "", "", ""},
      // A certificate that does not name the host fails; there is no plain retry (which this server
      // would refuse with the encrypted-only text instead).
      {Server::WrongName, SslMode::Prefer, false, "", kFailed, "does not match host name", kLayerTls},
      {Server::WrongName, SslMode::Require, false, "", kFailed, "does not match host name", kLayerTls},
      {Server::WrongName, SslMode::Disable, false, "", kTlsOnly, "", kLayerServer},
      {Server::Tls, SslMode::Prefer, true, "", kBadPassword, "", kLayerServer},
      {Server::Tls, SslMode::Require, true, "", kBadPassword, "", kLayerServer},
      {Server::Plain, SslMode::Disable, true, "", kBadPassword, "", kLayerServer},
      {Server::Plain, SslMode::Prefer, true, "", kBadPassword, "", kLayerServer},
      {Server::Refused, SslMode::Disable, false, "", kFailed, "Connection refused", kLayerTcp},
      {Server::Refused, SslMode::Prefer, false, "", kFailed, "Connection refused", kLayerTcp},
      {Server::Refused, SslMode::Require, false, "", kFailed, "Connection refused", kLayerTcp},
  };
  for (const auto& c : cases) {
    auto config = config_for(c.server, Role::ReadWrite, c.mode);
    // Extending the right password guarantees a wrong one, whatever the test environment uses.
    if (c.wrong_password) config.password += "-wrong";
    SCOPED_TRACE("port " + std::to_string(config.port) + " mode " + std::string(ssl_mode_text(c.mode)) +
                 (c.wrong_password ? " wrong password" : ""));
    // Created afresh for each case, so a line logged for an earlier case cannot satisfy this one.
    LogCapture logs;
    auto connection = VireonConnection::connect(config);
    if (!c.encrypted.empty()) {
      ASSERT_TRUE(connection) << connection.error().message;
      EXPECT_EQ(encrypted(*connection), c.encrypted);
      EXPECT_TRUE(connection->read_only_enforced());
      EXPECT_TRUE(logs.contains("(sslmode=" + std::string(ssl_mode_display(c.mode)) + ")"));
      continue;
    }
    ASSERT_FALSE(connection);
    EXPECT_TRUE(starts_with(connection.error().message, c.message)) << connection.error().message;
    // With an empty contains, find returns 0 and the check holds, so cases without a detail need
    // no branch.
    EXPECT_NE(connection.error().message.find(c.contains), std::string::npos) << connection.error().message;
    // A connect error must not repeat the password that was tried; the loop below demands the same
    // of the captured log lines.
    EXPECT_EQ(connection.error().message.find(config.password), std::string::npos);
    EXPECT_TRUE(logs.contains(c.layer)) << "no warn line with " << c.layer;
    // Checks only that the mode in its display form is followed by an sqlstate field. Its value is
    // left open, since a refused TCP connection has no code from the server.
    EXPECT_TRUE(logs.contains("sslmode=" + std::string(ssl_mode_display(c.mode)) + " sqlstate="));
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find(config.password), std::string::npos) << line;
  }
}

TEST(Connection, ServerErrorsNameTheirSqlstateInTheWarnLine) {
  auto config = config_for(Server::Tls, Role::ReadWrite, SslMode::Require);
  config.password = "nope";
  LogCapture logs;
  ASSERT_FALSE(VireonConnection::connect(config));
  // 28P01 is PostgreSQL's code for a failed password login.
  EXPECT_TRUE(logs.contains("sqlstate=28P01")) << logs.lines().back();
}

TEST(Connection, WriteInReadOnlyTransactionIsRefusedAndNamesOnlyTheSqlstate) {
  // The role may write, so the refusal below can only come from the read-only transaction and not
  // from missing rights.
  auto connection = VireonConnection::connect(config_for(Server::Tls, Role::ReadWrite, SslMode::Require));
  ASSERT_TRUE(connection) << connection.error().message;
  const std::string sql = "INSERT INTO patient (ident, name) VALUES (999, 'X')";
  auto written = connection->query_read_only(sql);
  ASSERT_FALSE(written);
  // The text holds the statement's fingerprint and the code, but neither the SQL nor the server's
  // own message. 25006 stands for a write in a read-only transaction.
  EXPECT_EQ(written.error().message, "Query " + statement_fingerprint(sql) + " failed: db error [SQLSTATE 25006]");
  EXPECT_EQ(written.error().sqlstate, "25006");
  AdminSession admin;
  // Asked through another session, which would see the row if it had been committed.
  EXPECT_EQ(admin.value("SELECT count(*) FROM patient WHERE ident = 999"), "0");
}

TEST(Connection, ExecuteCarriesTheServerTextQueryOnlyTheSqlstate) {
  auto connection = VireonConnection::connect(config_for(Server::Tls, Role::ReadWrite, SslMode::Require));
  ASSERT_TRUE(connection) << connection.error().message;
  const std::string sql = "INSERT INTO terminart (ident, kuerzel) VALUES ($1, 'DUP')";
  // The insert has to collide with a row of the test data. It needs no transaction around it,
  // because a failing statement leaves nothing behind.
  auto executed = connection->execute(sql, {PgParam::of_int64(1)});
  ASSERT_FALSE(executed);
  EXPECT_TRUE(
      starts_with(executed.error().message, "Query " + statement_fingerprint(sql) + " failed: db error: ERROR: "))
      << executed.error().message;
  EXPECT_NE(executed.error().message.find("duplicate key value"), std::string::npos) << executed.error().message;
  // The same statement and value again, so the two error texts differ only through the method
  // used: execute passes on the server's words, query reduces them to the SQLSTATE.
  auto queried = connection->query(sql, {PgParam::of_int64(1)});
  ASSERT_FALSE(queried);
  EXPECT_EQ(queried.error().message, "Query " + statement_fingerprint(sql) + " failed: db error [SQLSTATE 23505]");
  EXPECT_EQ(executed.error().sqlstate, "23505");
  EXPECT_EQ(queried.error().sqlstate, "23505");
}

TEST(Connection, ExecuteCountsChangedRows) {
  auto connection = VireonConnection::connect(config_for(Server::Tls, Role::ReadWrite, SslMode::Require));
  ASSERT_TRUE(connection) << connection.error().message;
  ASSERT_TRUE(connection->run_simple("BEGIN", std::chrono::seconds(5)));
  // Setting a column to its own value still counts: PostgreSQL reports the rows an UPDATE matched,
  // not those whose content differs. The patients 1 and 2 must exist for the count of 2.
  auto changed = connection->execute("UPDATE patient SET vorname = vorname WHERE ident IN ($1, $2)",
                                     {PgParam::of_int64(1), PgParam::of_int64(2)});
  ASSERT_TRUE(changed) << changed.error().message;
  EXPECT_EQ(*changed, 2u);
  ASSERT_TRUE(connection->run_simple("ROLLBACK", std::chrono::seconds(5)));
}

TEST(Connection, ExecuteRefusesAValueOfAnotherTypeThanTheColumnAndANul) {
  auto connection = VireonConnection::connect(config_for(Server::Tls, Role::ReadWrite, SslMode::Require));
  ASSERT_TRUE(connection) << connection.error().message;
  ASSERT_TRUE(connection->run_simple("BEGIN", std::chrono::seconds(5)));
  // ON COMMIT DROP ties the table to the transaction opened above, so the later ROLLBACK removes
  // it with its rows. Without the BEGIN it would be gone as soon as its own statement ended.
  ASSERT_TRUE(
      connection->run_simple("CREATE TEMP TABLE typed (xpos integer, big bigint, ratio double precision, "
                             "label text, code varchar(8), flag boolean) ON COMMIT DROP",
                             std::chrono::seconds(5)));
  // The bound type must equal the column's type; even an integer for a bigint column is refused
  // instead of widened. Text also fits the varchar column, and a NULL fits without a type. The NUL
  // cases pass the length explicitly (12 and 3), because a string built from the bare literal
  // would end before the NUL.
  const struct {
    std::string column;
    PgParam value;
    std::string refusal; // empty: written
  } cases[] = {
      {"xpos", PgParam::of_float64(20.6),
       "parameter $1 is bound as double precision, but the statement expects integer"},
      {"xpos", PgParam::of_int64(20), "parameter $1 is bound as bigint, but the statement expects integer"},
      {"xpos", PgParam::of_text("20"), "parameter $1 is bound as text, but the statement expects integer"},
      {"big", PgParam::of_int32(20), "parameter $1 is bound as integer, but the statement expects bigint"},
      {"flag", PgParam::of_int32(1), "parameter $1 is bound as integer, but the statement expects boolean"},
      {"label", PgParam::of_text(std::string("Shown\0Hidden", 12)), "parameter $1 holds a NUL character"},
      {"code", PgParam::of_text(std::string("a\0b", 3)), "parameter $1 holds a NUL character"},
      {"xpos", PgParam::of_int32(21), ""},
      {"big", PgParam::of_int64(21), ""},
      {"ratio", PgParam::of_float64(20.6), ""},
      {"label", PgParam::of_text("Shown"), ""},
      {"code", PgParam::of_text("ab"), ""},
      {"flag", PgParam::of_bool(true), ""},
      {"xpos", PgParam::null(), ""},
  };
  std::uint64_t written = 0;
  for (const auto& c : cases) {
    // The value's text is empty for a NULL parameter, hence the substitute in the trace.
    SCOPED_TRACE(c.column + " " + c.value.text.value_or("NULL"));
    const std::string sql = "INSERT INTO typed (" + c.column + ") VALUES ($1)";
    auto inserted = connection->execute(sql, {c.value});
    if (c.refusal.empty()) {
      ASSERT_TRUE(inserted) << inserted.error().message;
      // Seven cases are written, each adding one row, so the count below must be 7.
      written += *inserted;
      continue;
    }
    ASSERT_FALSE(inserted);
    // An error raised by the server during an insert would abort the transaction and make the
    // later inserts fail. That they succeed shows that these refusals do not come from a failed
    // insert on the server.
    EXPECT_TRUE(starts_with(inserted.error().message, "Query " + statement_fingerprint(sql) + " failed: " + c.refusal))
        << inserted.error().message;
  }
  // The refusals left the transaction usable, and nothing refused was written.
  auto count = connection->query("SELECT count(*)::int8, count(*) FILTER (WHERE xpos = 21)::int8 FROM typed");
  ASSERT_TRUE(count) << count.error().message;
  EXPECT_EQ(row_value_to_json(*count, 0, 0), written);
  // Only the row with 21 may match: the three refused xpos values were not converted and stored,
  // and the NULL row does not pass the filter.
  EXPECT_EQ(row_value_to_json(*count, 0, 1), 1);
  ASSERT_TRUE(connection->run_simple("ROLLBACK", std::chrono::seconds(5)));
}

TEST(Connection, ATimedOutReadNamesTheFingerprintItIsGiven) {
  auto connection =
      VireonConnection::connect(config_for(Server::Tls, Role::ReadWrite, SslMode::Require), std::chrono::seconds(1));
  ASSERT_TRUE(connection) << connection.error().message;
  const std::string caller = "SELECT pg_sleep(30)";
  // The statement sent is a wrapper around the caller's SQL. Passing the caller's fingerprint
  // makes the timeout name the query the caller knows; the wrapper's own would match nothing on
  // that side.
  auto rows = connection->query_read_only("SELECT * FROM (" + caller + ") AS _vireon_capped LIMIT 100", {},
                                          std::nullopt, statement_fingerprint(caller));
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message, "Query timed out after 1s (query " + statement_fingerprint(caller) + ")");
}

TEST(Connection, TimeLimitCancelsTheStatementOnTheServer) {
  AdminSession admin;
  // Both ways of running a query have to cancel, as one opens a read-only transaction and the
  // other does not.
  for (bool read_only : {true, false}) {
    SCOPED_TRACE(read_only ? "query_read_only" : "query");
    auto connection =
        VireonConnection::connect(config_for(Server::Tls, Role::ReadWrite, SslMode::Require), std::chrono::seconds(2));
    ASSERT_TRUE(connection) << connection.error().message;
    const std::string sql = "SELECT pg_sleep(60)";
    const auto started = Clock::now();
    auto rows = read_only ? connection->query_read_only(sql) : connection->query(sql);
    const auto elapsed = Clock::now() - started;
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().message, "Query timed out after 2s (query " + statement_fingerprint(sql) + ")");
    // The lower bound leaves 100 ms for clock differences, so that giving up early still fails.
    // The upper bound is far below the 60 seconds of sleep, so the call cannot have waited for the
    // statement.
    EXPECT_GE(elapsed, std::chrono::milliseconds(1900));
    EXPECT_LT(elapsed, std::chrono::milliseconds(4000));
    const std::string pid = std::to_string(connection->backend_pid());
    // The state is needed in the filter, because pg_stat_activity goes on showing the last query
    // of an idle session. The pid keeps out the admin query, whose own text also contains the
    // pattern.
    EXPECT_EQ(admin.value("SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid +
                          " AND state = 'active' AND query LIKE '%pg_sleep(60)%'"),
              "0");
    // The session goes on serving.
    EXPECT_TRUE(connection->check());
  }
}

// The server answers a read's opening statements only together with the statement: their wait has the
// statement's limit, not the 5 seconds of a lone BEGIN or ROLLBACK.
TEST(Connection, AReadLongerThanFiveSecondsRunsToItsEnd) {
  auto connection = VireonConnection::connect(config_for(Server::Tls, Role::ReadOnly, SslMode::Require));
  ASSERT_TRUE(connection) << connection.error().message;
  // Half a second over the 5 second limit is enough to tell the two limits apart. As a FROM item
  // pg_sleep yields one row, so the query returns a single 1.
  auto rows = connection->query_read_only("SELECT 1 AS n FROM pg_sleep(5.5)");
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->rows.size(), 1u);
  EXPECT_EQ(row_value_to_json(*rows, 0, 0), Json(1));
}

TEST(Connection, RowCapIsKeptWhileFetching) {
  auto connection = VireonConnection::connect(config_for(Server::Tls, Role::ReadOnly, SslMode::Require));
  ASSERT_TRUE(connection) << connection.error().message;
  // The third argument is the row cap: 7 of the 5000 generated rows may come back, although the
  // SQL itself has no LIMIT.
  auto rows = connection->query_read_only("SELECT g FROM generate_series(1, 5000) g", {}, std::size_t{7});
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_EQ(rows->rows.size(), 7u);
}

TEST(Connection, ReconnectsAfterTheBackendIsTerminated) {
  SessionSlot slot;
  const auto config = config_for(Server::Tls, Role::ReadWrite, SslMode::Require);
  // The first call fills the empty slot and the second must find the same backend alive. The
  // third, after the termination, has to notice the loss and put a new session into the slot.
  ASSERT_TRUE(ensure_connected(slot, config));
  const int first_pid = slot.connection->backend_pid();
  ASSERT_TRUE(ensure_connected(slot, config));
  EXPECT_EQ(slot.connection->backend_pid(), first_pid); // reused
  ASSERT_TRUE(terminate_backend(first_pid)) << "backend " << first_pid << " is still running";
  // Starts after the termination, so the failed check it records belongs to the next call.
  LogCapture logs;
  ASSERT_TRUE(ensure_connected(slot, config));
  EXPECT_NE(slot.connection->backend_pid(), first_pid);
  EXPECT_TRUE(logs.contains("Connection check failed: "));
  EXPECT_TRUE(slot.connection->read_only_enforced());
}

// A read sends its ROLLBACK of an earlier transaction only when one is open: on an idle session the
// server would answer (and log) "there is no transaction in progress".
TEST(Connection, ReadsLeaveNoNoTransactionWarningAndEndWhatWasLeftOpen) {
  auto connection = VireonConnection::connect(config_for(Server::Tls, Role::ReadWrite, SslMode::Require));
  ASSERT_TRUE(connection) << connection.error().message;
  LogCapture logs;
  // Several reads in a row on one session: a read that sent a ROLLBACK without need would cause
  // the warning from the second one on at the latest.
  for (int i = 0; i < 5; ++i) {
    auto rows = connection->query_read_only("SELECT " + std::to_string(i) + " AS n");
    ASSERT_TRUE(rows) << rows.error().message;
    ASSERT_EQ(rows->rows.size(), 1u);
    EXPECT_EQ(row_value_to_json(*rows, 0, 0), Json(i));
  }
  // A failed read, then one after a transaction left open by hand: each still ends its own.
  EXPECT_FALSE(connection->query_read_only("SELECT 1/0"));
  // A plain BEGIN opens a transaction that may write. The next read reports "on", which shows that
  // it ended this transaction and started its own read-only one instead of joining it.
  ASSERT_TRUE(connection->run_simple("BEGIN", std::chrono::seconds(5)));
  auto after_open = connection->query_read_only("SELECT current_setting('transaction_read_only') AS ro");
  ASSERT_TRUE(after_open) << after_open.error().message;
  EXPECT_EQ(row_value_to_json(*after_open, 0, 0), Json("on"));
  // Ends whatever the last read may have left open, before the server's state is checked below.
  ASSERT_TRUE(connection->end_open_transaction(std::chrono::seconds(5)));
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find("no transaction in progress"), std::string::npos) << line;
  AdminSession admin;
  // A transaction still open would show as "idle in transaction", or with an "aborted" ending
  // after an error.
  EXPECT_EQ(admin.value("SELECT state FROM pg_stat_activity WHERE pid = " + std::to_string(connection->backend_pid())),
            "idle");
}

// A read reuses the session without a check of its own; a session lost since is noticed by the read,
// replaced, and the read runs once more.
TEST(Connection, AReadOnALostSessionReconnectsAndRunsOnce) {
  SessionSlot slot;
  const auto config = config_for(Server::Tls, Role::ReadOnly, SslMode::Require);
  ASSERT_TRUE(ensure_connected(slot, config));
  const int first_pid = slot.connection->backend_pid();
  ASSERT_TRUE(terminate_backend(first_pid)) << "backend " << first_pid << " is still running";
  LogCapture logs;
  int runs = 0;
  // The callback can be called twice, so it must be repeatable and use the connection it is
  // handed, not one kept from before. Here the first run meets the dead session and the second the
  // new one.
  auto read = run_read(slot, config, [&](VireonConnection& connection) {
    ++runs;
    return connection.query_read_only("SELECT pg_backend_pid() AS pid");
  });
  // There are two results to check: the outer one comes from run_read, the inner one from the
  // query in the callback. Both must hold before the row is read.
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_TRUE(*read) << read->error().message;
  EXPECT_EQ(runs, 2);
  EXPECT_NE(slot.connection->backend_pid(), first_pid);
  // The pid in the row proves that the answer came from the session now in the slot.
  EXPECT_EQ(row_value_to_json(**read, 0, 0), Json(slot.connection->backend_pid()));
  EXPECT_TRUE(logs.contains("Connection check failed: "));
  // A healthy session runs the read once.
  runs = 0;
  auto again = run_read(slot, config, [&](VireonConnection& connection) {
    ++runs;
    return connection.query_read_only("SELECT 1");
  });
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(runs, 1);
}

TEST(Connection, FailedReconnectKeepsTheSlotAndReturnsTheMessage) {
  SessionSlot slot;
  auto result = ensure_connected(slot, config_for(Server::Refused, Role::ReadWrite, SslMode::Disable));
  ASSERT_FALSE(result);
  EXPECT_TRUE(starts_with(result.error().message, "Failed to connect: "));
  // The slot was empty and must stay so: a failed connect leaves no unusable session behind that a
  // later call could take for a live one.
  EXPECT_FALSE(slot.connection.has_value());
}

TEST(Connection, WriteCapabilityOfBothRoles) {
  auto rw = VireonConnection::connect(config_for(Server::Tls, Role::ReadWrite, SslMode::Require));
  ASSERT_TRUE(rw) << rw.error().message;
  auto rw_capability = rw->write_capability();
  ASSERT_TRUE(rw_capability) << rw_capability.error().message;
  // Counted on the test schema, so adding or removing a writable table there changes this number
  // and the text below.
  EXPECT_EQ(rw_capability->writable_tables, 18); // the practice tables of schema public
  EXPECT_EQ(rw_capability->describe(),
            "CAN WRITE DATA — 18 writable table(s); read-path posture: 0 creatable schema(s), 0 callable SECURITY "
            "DEFINER function(s)");

  // The same server and database with the other role, so the different wording comes from the
  // role's rights alone.
  auto ro = VireonConnection::connect(config_for(Server::Tls, Role::ReadOnly, SslMode::Require));
  ASSERT_TRUE(ro) << ro.error().message;
  auto ro_capability = ro->write_capability();
  ASSERT_TRUE(ro_capability) << ro_capability.error().message;
  EXPECT_EQ(ro_capability->describe(),
            "read-only (0 writable tables); read-path posture: 0 creatable schema(s), 0 callable SECURITY DEFINER "
            "function(s)");
}

TEST(ConnectionTexts, ClassifyAndDescribe) {
  // The class 28 code alone does not select the text about username and password: 28000 keeps the
  // general form with the server's detail, unlike the 28P01 of a wrong password.
  EXPECT_EQ(classify_connect_error_code(std::string("28000"), "x", SslMode::Prefer), "Failed to connect: x");
  // Without an SQLSTATE the message text decides, and the mode is quoted in lower case.
  EXPECT_EQ(classify_connect_error_code(std::nullopt, "server does not support TLS", SslMode::Prefer),
            kNoTls +
                "prefer'. Either the server needs TLS enabled, or set SSL Mode to 'Prefer' to connect unencrypted "
                "— the app will then tell you the connection is not encrypted.");
  // The values are writable tables, creatable schemas and callable functions, in this order: 12, 1
  // and 0 reappear so in the text.
  WriteCapability capability{12, 1, 0};
  EXPECT_EQ(capability.describe(),
            "CAN WRITE DATA — 12 writable table(s); read-path posture: 1 creatable schema(s), "
            "0 callable SECURITY DEFINER function(s)");
  // 5,004,218 microseconds are 5 seconds and 4,218 microseconds, so the fraction needs its leading
  // zeros: 5.004218s.
  EXPECT_EQ(format_duration(std::chrono::microseconds(5'004'218)), "5.004218s");
  // An empty statement gets a fingerprint of full length too, so error texts need no special case.
  EXPECT_EQ(statement_fingerprint(""), "cbf29ce484222325");
}

// However many tables are asked for, a schema validation holds the session no longer than one query
// may, and then says so instead of answering a partial result.
TEST(Connection, SchemaValidationEndsAtTheStatementLimit) {
  const auto limit = std::chrono::milliseconds(1000);
  auto server = VireonMcp::create(config_for(Server::Tls, Role::ReadWrite, SslMode::Require), true, limit);
  ASSERT_TRUE(server);
  ValidateSchemaParams params;
  // The session opened first, so that the time measured is the validation's alone (opening it takes
  // seconds on a busy machine).
  params.tables = {"patient"};
  ASSERT_TRUE(server.value()->vireon_validate_schema(params).ok);
  // Replaces the one valid table by 200,000 unknown names, enough work to pass the limit of one
  // second.
  params.tables.clear();
  for (int i = 0; i < 200'000; ++i) params.tables.push_back("no_such_table_" + std::to_string(i));
  const auto started = std::chrono::steady_clock::now();
  const auto out = server.value()->vireon_validate_schema(params);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(out.ok);
  // The caller gets an error with advice and no list of the tables checked so far, which could be
  // taken for a complete answer.
  EXPECT_EQ(out.error, "Schema validation timed out after 1s: validate fewer tables or columns at once.");
  // Allows two seconds beyond the limit for ending the work, so the whole call must return in
  // under 3 seconds.
  EXPECT_LT(took, limit + std::chrono::seconds(2));

  // The session is free again and answers the next call at once.
  params.tables = {"patient"};
  // Uses the same server object, so a validation still running or a session left unusable by the
  // timeout would make this small request fail.
  const auto next = server.value()->vireon_validate_schema(params);
  EXPECT_TRUE(next.ok) << next.error.value_or("");
}

} // namespace
} // namespace corvella::connector
