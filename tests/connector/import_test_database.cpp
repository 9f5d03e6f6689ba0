/*
 * Creates and drops a throwaway PostgreSQL database filled from SQL fixtures, and runs SQL over an
 * administrator's libpq connection. Creation goes through the postgres database, then a second
 * connection to the new one loads schema, data and roles in that order. SQL errors are recorded as
 * Google Test failures and do not stop the caller.
 */
#include "import_test_database.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/postgres.hpp"

namespace corvella::connector::test {

using corvella::test::postgres_env;

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

} // namespace

AdminConnection::AdminConnection(const std::string& database)
    : conn_(PQconnectdb(
                corvella::test::libpq_conninfo(postgres_env().tls_port, postgres_env().admin, "verify-full", database)
                    .c_str()),
            &PQfinish) {
  if (PQstatus(conn_.get()) != CONNECTION_OK) ADD_FAILURE() << PQerrorMessage(conn_.get());
  PQsetNoticeProcessor(
      conn_.get(), [](void*, const char*) {}, nullptr);
}

std::string AdminConnection::run(const std::string& sql) {
  std::unique_ptr<PGresult, decltype(&PQclear)> res(PQexec(conn_.get(), sql.c_str()), &PQclear);
  const auto status = PQresultStatus(res.get());
  EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) << PQerrorMessage(conn_.get());
  std::string out;
  for (int r = 0; r < PQntuples(res.get()); ++r) {
    for (int c = 0; c < PQnfields(res.get()); ++c) {
      if (c > 0) out += "|";
      out += PQgetisnull(res.get(), r, c) ? "NULL" : PQgetvalue(res.get(), r, c);
    }
    out += "\n";
  }
  return out;
}

std::string create_practice_database() {
  ::setenv("SSL_CERT_FILE", postgres_env().ca_file.c_str(), 1);
  // The process id keeps test programs running side by side apart; within one process the name
  // repeats, so one such database can exist at a time.
  const std::string name = "vireon_import_" + std::to_string(::getpid());
  AdminConnection server("postgres");
  // Dropping and creating are sent separately, because neither may run inside a transaction and
  // PostgreSQL treats several statements sent together as one.
  server.run("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
  server.run("CREATE DATABASE " + name);
  AdminConnection admin(name);
  const char* data_dir = std::getenv("CORVELLA_TEST_DATA_DIR");
  const std::string fixtures = std::string(data_dir != nullptr ? data_dir : "tests") + "/fixtures/postgres/";
  admin.run(read_file(fixtures + "01-schema.sql"));
  admin.run(read_file(fixtures + "02-data.sql"));
  std::string roles = read_file(fixtures + "03-roles.sql");
  // The search text is 16 characters long with its final space. The replacement has an underscore
  // after vireon, so it is not found again and the loop ends.
  for (auto at = roles.find("DATABASE vireon "); at != std::string::npos; at = roles.find("DATABASE vireon ", at)) {
    roles.replace(at, 16, "DATABASE " + name + " ");
  }
  admin.run(roles);
  return name;
}

void drop_practice_database(const std::string& name) {
  AdminConnection("postgres").run("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
}

} // namespace corvella::connector::test
