// The throwaway PostgreSQL servers: SCRAM logins over verified TLS work, wrong passwords are refused.

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>
#include <string>

#include "support/postgres.hpp"

namespace corvella::test {
namespace {

using PgConn = std::unique_ptr<PGconn, decltype(&PQfinish)>;

PgConn connect(const std::string& conninfo) {
  return {PQconnectdb(conninfo.c_str()), &PQfinish};
}

std::string single_value(PGconn* conn, const char* sql) {
  std::unique_ptr<PGresult, decltype(&PQclear)> res(PQexec(conn, sql), &PQclear);
  EXPECT_EQ(PQresultStatus(res.get()), PGRES_TUPLES_OK) << PQerrorMessage(conn);
  if (PQntuples(res.get()) != 1) return {};
  return PQgetvalue(res.get(), 0, 0);
}

TEST(PostgresHarness, ScramLoginOverVerifiedTls) {
  const auto& env = postgres_env();
  for (const auto* role : {&env.read_write, &env.read_only}) {
    auto conn = connect(libpq_conninfo(env.tls_port, *role, "verify-full"));
    ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
    EXPECT_EQ(PQsslInUse(conn.get()), 1);
    EXPECT_EQ(single_value(conn.get(), "SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()"), "true");
    // The server stores SCRAM verifiers, so the login above was a SCRAM exchange.
    EXPECT_EQ(single_value(conn.get(), "SHOW password_encryption"), "scram-sha-256");
    EXPECT_EQ(single_value(conn.get(), "SELECT wert FROM systemeinstellungelement WHERE bezeichner = 'kundennummer'"),
              env.kundennummer);
  }
}

TEST(PostgresHarness, WrongPasswordIsRefused) {
  const auto& env = postgres_env();
  PostgresRole wrong{env.read_write.user, env.read_write.password + "x"};
  auto conn = connect(libpq_conninfo(env.tls_port, wrong, "verify-full"));
  EXPECT_EQ(PQstatus(conn.get()), CONNECTION_BAD);
  EXPECT_NE(std::string(PQerrorMessage(conn.get())).find("password authentication failed"), std::string::npos)
      << PQerrorMessage(conn.get());
}

TEST(PostgresHarness, MatrixServersBehaveAsDescribed) {
  const auto& env = postgres_env();
  // The TLS server admits only encrypted sessions.
  auto plain_to_tls = connect(libpq_conninfo(env.tls_port, env.read_write, "disable"));
  EXPECT_EQ(PQstatus(plain_to_tls.get()), CONNECTION_BAD);
  // The plain server declines TLS but admits plain sessions.
  auto tls_to_plain = connect(libpq_conninfo(env.plain_port, env.read_write, "verify-full"));
  EXPECT_EQ(PQstatus(tls_to_plain.get()), CONNECTION_BAD);
  auto plain = connect(libpq_conninfo(env.plain_port, env.read_write, "disable"));
  ASSERT_EQ(PQstatus(plain.get()), CONNECTION_OK) << PQerrorMessage(plain.get());
  EXPECT_EQ(PQsslInUse(plain.get()), 0);
  // The wrong-name server's certificate chains to the CA but does not name 127.0.0.1.
  auto wrong_name = connect(libpq_conninfo(env.wrongname_port, env.read_write, "verify-full"));
  EXPECT_EQ(PQstatus(wrong_name.get()), CONNECTION_BAD);
  EXPECT_NE(std::string(PQerrorMessage(wrong_name.get())).find("does not match host name"), std::string::npos)
      << PQerrorMessage(wrong_name.get());
  auto wrong_name_unverified = connect(libpq_conninfo(env.wrongname_port, env.read_write, "verify-ca"));
  EXPECT_EQ(PQstatus(wrong_name_unverified.get()), CONNECTION_OK) << PQerrorMessage(wrong_name_unverified.get());
  // Nothing listens on the refused port.
  auto refused = connect(libpq_conninfo(env.refused_port, env.read_write, "disable"));
  EXPECT_EQ(PQstatus(refused.get()), CONNECTION_BAD);
}

} // namespace
} // namespace corvella::test
