#pragma once

// The throwaway PostgreSQL servers that scripts/test-postgres starts for the `postgres` CTest fixture.
// Their addresses and the credentials made for this run are read from
// ${CORVELLA_TEST_RUN_DIR}/postgres.env. A test that needs them but finds no file fails: the fixture
// must have run.

#include <string>

namespace corvella::test {

struct PostgresRole {
  std::string user;
  std::string password;
};

struct PostgresEnv {
  std::string host;        // 127.0.0.1
  int tls_port = 0;        // TLS only, certificate for localhost / 127.0.0.1
  int plain_port = 0;      // no TLS
  int wrongname_port = 0;  // TLS with a certificate that names another host
  int refused_port = 0;    // nothing listens here
  std::string database;    // the practice tables
  std::string ca_file;     // the test CA that issued both certificates
  PostgresRole read_write; // may write the practice tables
  PostgresRole read_only;  // may only read them
  PostgresRole admin;      // superuser, for test set-up and inspection
  std::string kundennummer;
};

// Read once per process. Throws std::runtime_error naming the file when it is missing or incomplete.
const PostgresEnv& postgres_env();

// A libpq keyword/value connection string; values are quoted as libpq wants.
std::string libpq_conninfo(int port, const PostgresRole& role, const std::string& sslmode,
                           const std::string& database = {});

} // namespace corvella::test
