#pragma once

// A practice database of a test's own on the test server: the fixture's schema, data and grants,
// created by the superuser, so imports can commit without disturbing other suites.

#include <libpq-fe.h>

#include <memory>
#include <string>

namespace corvella::connector::test {

class AdminConnection {
 public:
  explicit AdminConnection(const std::string& database);
  // Runs one or more statements; the rows of the last one as text, one line per row, "|" between values.
  std::string run(const std::string& sql);

 private:
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn_;
};

// Creates "vireon_import_<pid>" afresh and returns its name.
std::string create_practice_database();
void drop_practice_database(const std::string& name);

} // namespace corvella::connector::test
