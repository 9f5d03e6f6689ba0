// The direct connection test against the throwaway PostgreSQL servers: every outcome code, the
// transport modes over TLS, plain and wrong-name servers, and the customer-number rules.

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "connections/probe.hpp"
#include "support/postgres.hpp"

namespace corvella::connections {
namespace {

using corvella::test::postgres_env;
using namespace std::chrono_literals;

// The test CA is the trust store of every verified session here.
void trust_the_test_ca() {
  ::setenv("SSL_CERT_FILE", postgres_env().ca_file.c_str(), 1);
}

// An empty database name selects the environment's default one. The mode is passed on exactly as
// written, so cases can vary its case and spacing.
ProbeParams on(int port, const corvella::test::PostgresRole& role, const std::string& mode,
               const std::string& database = {}) {
  const auto& env = postgres_env();
  return ProbeParams{
      env.host, static_cast<std::uint16_t>(port), database.empty() ? env.database : database, role.user, role.password,
      mode};
}

// Runs statements as the superuser on the plain server.
void admin_run(const std::string& database, const std::string& sql) {
  const auto& env = postgres_env();
  // Both handles are owned by smart pointers because a failing ASSERT returns early. It returns
  // from this helper only, so the calling test carries on with the failure recorded.
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn(
      PQconnectdb(corvella::test::libpq_conninfo(env.plain_port, env.admin, "disable", database).c_str()), &PQfinish);
  ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
  // Drops server notices, such as the one for DROP DATABASE IF EXISTS on a missing database, which
  // libpq would print to stderr.
  PQsetNoticeProcessor(
      conn.get(), [](void*, const char*) {}, nullptr);
  // PQexec runs a string of several statements as one transaction and returns the last result, so
  // a table and its rows can go in one call, but CREATE DATABASE and DROP DATABASE each need their
  // own.
  std::unique_ptr<PGresult, decltype(&PQclear)> res(PQexec(conn.get(), sql.c_str()), &PQclear);
  const auto status = PQresultStatus(res.get());
  ASSERT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) << PQerrorMessage(conn.get());
}

// A server that accepts TCP connections and never answers.
class SilentServer {
 public:
  // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back.
  // accept is never called: the kernel completes the TCP handshake from the listen backlog, so a
  // client connects and then waits for a reply to its first message.
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class Probe : public ::testing::Test {
 protected:
  // Runs before each test, so a test that points SSL_CERT_FILE elsewhere does not affect the next
  // one in this fixture.
  void SetUp() override { trust_the_test_ca(); }
  ParkedProbes parked_;
};

TEST_F(Probe, OutcomeTable) {
  const auto& env = postgres_env();
  // A copy, so the shared role keeps its correct password.
  auto wrong_password = env.read_only;
  wrong_password.password += "x";
  struct Case {
    std::string what;
    ProbeParams params;
    std::string code; // empty: ok
  };
  // Mode names are matched without regard to case or surrounding spaces, as " Prefer " and
  // "Require" show. Prefer falls back to plain only when the server offers no TLS; a certificate
  // with the wrong name ends the attempt with "other", since a plain retry would hide the
  // mismatch.
  const std::vector<Case> cases = {
      {"verified TLS with the test CA", on(env.tls_port, env.read_only, "require"), ""},
      {"prefer on a TLS server is TLS", on(env.tls_port, env.read_only, "prefer"), ""},
      {"prefer on a server without TLS falls back to plain", on(env.plain_port, env.read_only, " Prefer "), ""},
      {"disable on a server without TLS", on(env.plain_port, env.read_only, "disable"), ""},
      {"require on a server without TLS", on(env.plain_port, env.read_only, "Require"), "tls_required"},
      {"plain on a TLS-only server is refused by its rules", on(env.tls_port, env.read_only, "disable"), "auth_failed"},
      {"wrong-name certificate under require", on(env.wrongname_port, env.read_only, "require"), "other"},
      {"wrong-name certificate under prefer: no plain retry", on(env.wrongname_port, env.read_only, "prefer"), "other"},
      {"wrong password", on(env.plain_port, wrong_password, "disable"), "auth_failed"},
      {"wrong password over TLS", on(env.tls_port, wrong_password, "require"), "auth_failed"},
      {"no such database", on(env.plain_port, env.read_only, "prefer", "no_such_practice"), "no_database"},
      {"nothing listens", on(env.refused_port, env.read_only, "disable"), "refused"},
      {"host name that does not resolve", ProbeParams{"no-such-host.invalid", 5432, "vireon", "u", "p", "disable"},
       "unreachable"},
  };
  for (const auto& c : cases) {
    const ProbeOutcome outcome = probe(c.params, parked_);
    if (c.code.empty()) {
      ASSERT_TRUE(outcome.ok) << c.what << ": " << outcome.error_code.value_or("");
      EXPECT_EQ(outcome.kundennummer, env.kundennummer) << c.what;
      ASSERT_TRUE(outcome.connection_id) << c.what;
      // The parked values must equal what was passed in. Taking them also empties the store, so no
      // case depends on an earlier one.
      EXPECT_EQ(parked_.take(*outcome.connection_id), c.params) << c.what;
    } else {
      // Compares the whole outcome, so a failure that still carried a connection id or customer
      // number would show up too.
      EXPECT_EQ(outcome, ProbeOutcome::failed(c.code)) << c.what;
    }
  }
}

TEST_F(Probe, ChecksComeFirstInTheirOrder) {
  struct Case {
    ProbeParams params;
    std::string code;
  };
  // The second case has both port 0 and an empty database and yields "incomplete", so missing
  // fields are reported before the port. Whitespace alone counts as missing. An empty password
  // does not: those cases get as far as the port and mode checks.
  const std::vector<Case> cases = {
      {{"   ", 5432, "d", "u", "", "prefer"}, "incomplete"}, {{"h", 0, "", "u", "", "prefer"}, "incomplete"},
      {{"h", 5432, "d", " \t", "", "prefer"}, "incomplete"}, {{"h", 0, "d", "u", "", "prefer"}, "bad_port"},
      {{"h", 5432, "d", "u", "", ""}, "bad_ssl_mode"},       {{"h", 5432, "d", "u", "", "verify-full"}, "bad_ssl_mode"},
  };
  for (const auto& c : cases) EXPECT_EQ(probe(c.params, parked_), ProbeOutcome::failed(c.code)) << c.params.host;
  EXPECT_EQ(parked_.size(), 0u);
}

TEST_F(Probe, AServerThatNeverAnswersTimesOut) {
  SilentServer server;
  const auto started = std::chrono::steady_clock::now();
  // The two limits are far apart on purpose. Ending within 5 s shows that the 1 s connect limit
  // stopped the wait, not the 8 s limit on the attempt, and that connect covers the server's first
  // answer, not just the TCP handshake.
  const ProbeOutcome outcome =
      probe(ProbeParams{"127.0.0.1", static_cast<std::uint16_t>(server.port()), "vireon", "u", "p", "disable"}, parked_,
            ProbeLimits{.connect = 1s, .attempt = 8s});
  EXPECT_EQ(outcome, ProbeOutcome::failed("timeout"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(Probe, WithoutATrustStoreNoTlsIsAttempted) {
  ::setenv("SSL_CERT_FILE", "/nonexistent/ca.crt", 1);
  const auto& env = postgres_env();
  // Without a readable trust store, prefer fails even on the plain server, where it would
  // otherwise fall back. Only disable, which needs no certificates, still connects.
  EXPECT_EQ(probe(on(env.tls_port, env.read_only, "require"), parked_), ProbeOutcome::failed("tls_failed"));
  EXPECT_EQ(probe(on(env.plain_port, env.read_only, "prefer"), parked_), ProbeOutcome::failed("tls_failed"));
  EXPECT_TRUE(probe(on(env.plain_port, env.read_only, "disable"), parked_).ok);
}

TEST_F(Probe, CustomerNumberTable) {
  const auto& env = postgres_env();
  // The process id keeps runs that share a server apart. The names go into SQL unquoted, so the
  // prefix and the case names must stay valid lower-case identifiers.
  const std::string prefix = "probe_" + std::to_string(::getpid()) + "_";
  struct Case {
    std::string name;
    std::string rows; // VALUES of (bezeichner, wert); empty: none
    // The customer number when ok is true, otherwise the error code.
    std::string expected;
    bool ok;
  };
  // Rows with NULL do not count, so NULL plus '12345' is a single value. Two remaining rows are
  // ambiguous even when they are equal or both blank: the count is judged before the content,
  // which is why "two_blank" differs from "blank".
  const std::vector<Case> cases = {
      {"trimmed", "('kundennummer', '  12345 ')", "12345", true},
      {"null_and_value", "('kundennummer', NULL), ('kundennummer', '12345')", "12345", true},
      {"none", "('praxisname', 'x')", "no_kundennummer", false},
      {"only_null", "('kundennummer', NULL)", "no_kundennummer", false},
      {"blank", "('kundennummer', '   ')", "no_kundennummer", false},
      {"twice", "('kundennummer', '12345'), ('kundennummer', '12345')", "ambiguous_kundennummer", false},
      {"two_blank", "('kundennummer', ''), ('kundennummer', ' ')", "ambiguous_kundennummer", false},
  };
  // The drop clears a database left by an aborted run that had the same process id; FORCE ends
  // sessions still open on it.
  auto create = [&](const std::string& db, const std::string& extra) {
    admin_run("postgres", "DROP DATABASE IF EXISTS " + db + " WITH (FORCE)");
    admin_run("postgres", "CREATE DATABASE " + db + extra);
  };
  for (const auto& c : cases) {
    const std::string db = prefix + c.name;
    create(db, "");
    admin_run(db,
              "CREATE TABLE systemeinstellungelement (bezeichner text NOT NULL, wert text); "
              "INSERT INTO systemeinstellungelement VALUES " +
                  c.rows);
    // Connects as the superuser that created the table, so no grants are needed in the new
    // database.
    const ProbeOutcome outcome = probe(on(env.plain_port, env.admin, "prefer", db), parked_);
    if (c.ok) {
      EXPECT_TRUE(outcome.ok) << c.name << ": " << outcome.error_code.value_or("");
      EXPECT_EQ(outcome.kundennummer, c.expected) << c.name;
    } else {
      EXPECT_EQ(outcome, ProbeOutcome::failed(c.expected)) << c.name;
    }
    admin_run("postgres", "DROP DATABASE " + db + " WITH (FORCE)");
  }

  // A database without the settings table, and one whose client encoding is LATIN1: "other".
  const std::string bare = prefix + "bare";
  create(bare, "");
  EXPECT_EQ(probe(on(env.plain_port, env.admin, "disable", bare), parked_), ProbeOutcome::failed("other"));
  admin_run("postgres", "DROP DATABASE " + bare + " WITH (FORCE)");

  const std::string latin1 = prefix + "latin1";
  // PostgreSQL allows an encoding other than the template's only when copying template0, and the C
  // locale fits every encoding.
  create(latin1, " ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0");
  // The table and its row would pass on their own, so the encoding is the only thing left to cause
  // the failure.
  admin_run(latin1,
            "CREATE TABLE systemeinstellungelement (bezeichner text NOT NULL, wert text); "
            "INSERT INTO systemeinstellungelement VALUES ('kundennummer', '12345')");
  EXPECT_EQ(probe(on(env.plain_port, env.admin, "disable", latin1), parked_), ProbeOutcome::failed("other"));
  admin_run("postgres", "DROP DATABASE " + latin1 + " WITH (FORCE)");
}

TEST(ProbeParamsRecord, ReadTable) {
  struct Case {
    std::string text;
    bool readable;
  };
  // Both an object and a positional array are readable, ssl_mode may be left out and unknown keys
  // are ignored. Refused are a port above 65535, a port given as text, a missing password (an
  // empty one is fine) and a repeated key.
  const std::vector<Case> cases = {
      {R"({"host":"h","port":5432,"database":"d","username":"u","password":"p'\"\n","ssl_mode":"require"})", true},
      {R"({"host":"h","port":5432,"database":"d","username":"u","password":""})", true},
      {R"(["h",5432,"d","u","p"])", true},
      {R"({"host":"h","port":5432,"database":"d","username":"u","password":"p","extra":1})", true},
      {R"({"host":"h","port":70000,"database":"d","username":"u","password":"p"})", false},
      {R"({"host":"h","port":"5432","database":"d","username":"u","password":"p"})", false},
      {R"({"host":"h","port":5432,"database":"d","username":"u"})", false},
      {R"({"host":"h","host":"h2","port":5432,"database":"d","username":"u","password":"p"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(static_cast<bool>(read_json_text<ProbeParams>(c.text)), c.readable) << c.text;
  auto defaulted = read_json_text<ProbeParams>(R"(["  h ",5432,"d","u","p"])");
  EXPECT_EQ(defaulted->ssl_mode, "prefer");
  // Reading does not trim: the host keeps its spaces, just as the parked parameters keep the text
  // that was given.
  EXPECT_EQ(defaulted->host, "  h ");
  auto password = read_json_text<ProbeParams>(cases[0].text);
  // The raw literal holds JSON escapes, so the decoded password contains a real quote and a real
  // line break.
  EXPECT_EQ(password->password, "p'\"\n");

  // Absent optional fields are left out of the JSON rather than written as null, and the text
  // comparison also fixes the order of the keys.
  EXPECT_EQ(to_json_text(ProbeOutcome{true, std::nullopt, "id", "1"}.to_json()),
            R"({"ok":true,"connection_id":"id","kundennummer":"1"})");
  EXPECT_EQ(to_json_text(ProbeOutcome::failed("refused").to_json()), R"({"ok":false,"error_code":"refused"})");
  const WriteTarget target{"h", 1, "d", "u", "k"};
  EXPECT_EQ(to_json_text(target.to_json()),
            R"({"host":"h","port":1,"database":"d","username":"u","kundennummer":"k"})");
  EXPECT_EQ(*WriteTarget::read(Json::array({"h", 1, "d", "u", "k"})), target);
  // Four of five elements: the customer number has no default, unlike ssl_mode above.
  EXPECT_FALSE(WriteTarget::read(Json::array({"h", 1, "d", "u"})));
}

} // namespace
} // namespace corvella::connections
