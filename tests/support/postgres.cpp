/*
 * Turns the fixture's postgres.env into one PostgresEnv shared by the whole process, and builds
 * libpq connection strings from it. The first call to postgres_env() loads and checks the file;
 * later calls return the same object. libpq_conninfo goes through it too, so it throws the same
 * errors when the fixture has not run.
 */
#include "support/postgres.hpp"

#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>

namespace corvella::test {
namespace {

std::string quote_conninfo_value(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    // Quotes and backslashes each get a backslash in front, so a'b becomes 'a\'b'. Without this a
    // password holding a quote would end its value early.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

PostgresEnv load() {
  const char* run_dir = std::getenv("CORVELLA_TEST_RUN_DIR");
  if (run_dir == nullptr) throw std::runtime_error("CORVELLA_TEST_RUN_DIR is not set; run the test through ctest");
  const std::string path = std::string(run_dir) + "/postgres.env";
  std::ifstream in(path);
  if (!in) throw std::runtime_error(path + " is missing: the `postgres` fixture (scripts/test-postgres) did not run");
  std::map<std::string, std::string> values;
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    // Splits at the first equals sign only, so a value may contain more: KEY=a=b gives "a=b". A
    // repeated key keeps its last value.
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  auto get = [&](const std::string& key) {
    auto it = values.find(key);
    // An empty value counts as missing, so a half-written file fails here by key name and not
    // later as a puzzling connection error.
    if (it == values.end() || it->second.empty()) throw std::runtime_error(path + " lacks " + key);
    return it->second;
  };
  PostgresEnv env;
  env.host = get("PG_HOST");
  env.tls_port = std::stoi(get("PG_TLS_PORT"));
  env.plain_port = std::stoi(get("PG_PLAIN_PORT"));
  env.wrongname_port = std::stoi(get("PG_WRONGNAME_PORT"));
  env.refused_port = std::stoi(get("PG_REFUSED_PORT"));
  env.database = get("PG_DATABASE");
  env.ca_file = get("PG_CA_FILE");
  env.read_write = {get("PG_RW_USER"), get("PG_RW_PASSWORD")};
  env.read_only = {get("PG_RO_USER"), get("PG_RO_PASSWORD")};
  env.admin = {get("PG_ADMIN_USER"), get("PG_ADMIN_PASSWORD")};
  env.kundennummer = get("PG_KUNDENNUMMER");
  return env;
}

} // namespace

const PostgresEnv& postgres_env() {
  // Initialised once, even with several threads calling. If load() throws, nothing is stored and
  // the next call tries again.
  static const PostgresEnv env = load();
  return env;
}

std::string libpq_conninfo(int port, const PostgresRole& role, const std::string& sslmode,
                           const std::string& database) {
  // The port comes from the caller, who thereby picks the server; an empty database name falls
  // back to the one in the file.
  const auto& env = postgres_env();
  return "host=" + quote_conninfo_value(env.host) + " port=" + std::to_string(port) +
         " dbname=" + quote_conninfo_value(database.empty() ? env.database : database) +
         " user=" + quote_conninfo_value(role.user) + " password=" + quote_conninfo_value(role.password) +
         " sslmode=" + quote_conninfo_value(sslmode) + " sslrootcert=" + quote_conninfo_value(env.ca_file) +
         // The throwaway cluster has taken over 5 s to start a session (TLS, a new backend, the password)
         // on a machine busy with a whole test run beside a build. A refusal still ends at once.
         " connect_timeout=60";
}

} // namespace corvella::test
