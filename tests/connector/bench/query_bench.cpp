// Benchmark (not run by ctest): the round trip of vireon_query "SELECT 1" over MCP through the connector
// against the same statement straight through libpq, and the connector's peak resident memory.
//
//   scripts/test-postgres start build/test-run/postgres
//   CORVELLA_TEST_RUN_DIR=build/test-run CORVELLA_BIN_DIR=build/bin build/bin/bench_connector_query [calls]
//   scripts/test-postgres stop build/test-run/postgres

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "connector/connector_test_support.hpp"
#include "support/postgres.hpp"

using namespace corvella;
using namespace corvella::connector;
using Clock = std::chrono::steady_clock;

namespace {

double median_us(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

double percentile_us(std::vector<double> samples, double p) {
  std::sort(samples.begin(), samples.end());
  return samples[static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1))];
}

std::string peak_rss(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return line.substr(6);
  }
  return "unknown";
}

} // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::stoi(argv[1]) : 1000;
  const auto& env = corvella::test::postgres_env();

  // Through the connector, over MCP (read-only role, verified TLS).
  auto client = mcp::Client::spawn(
      connector::test::connector_spec(connector::test::Server::Tls, connector::test::Role::ReadOnly, SslMode::Require));
  if (!client) {
    std::fprintf(stderr, "could not start the connector: %s\n", client.error().to_string().c_str());
    return 1;
  }
  if (auto init = (*client)->initialize(std::chrono::seconds(30)); !init) {
    std::fprintf(stderr, "handshake failed: %s\n", init.error().to_string().c_str());
    return 1;
  }
  const Json arguments{{"sql", "SELECT 1"}};
  for (int i = 0; i < 20; ++i) (void)(*client)->call_tool("vireon_query", arguments, std::chrono::seconds(30));
  std::vector<double> mcp_us;
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    auto result = (*client)->call_tool("vireon_query", arguments, std::chrono::seconds(30));
    mcp_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!result || result->structured_content->value("ok", false) != true) {
      std::fprintf(stderr, "call %d failed\n", i);
      return 1;
    }
  }
  const std::string rss = peak_rss(*(*client)->child_pid());
  client->reset();

  // Straight through libpq: the same statement with the extended protocol over verified TLS.
  PGconn* conn = PQconnectdb(corvella::test::libpq_conninfo(env.tls_port, env.read_only, "verify-full").c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    std::fprintf(stderr, "libpq connect failed: %s", PQerrorMessage(conn));
    return 1;
  }
  std::vector<double> libpq_us;
  for (int i = 0; i < calls + 20; ++i) {
    const auto start = Clock::now();
    PGresult* res = PQexecParams(conn, "SELECT 1", 0, nullptr, nullptr, nullptr, nullptr, 1);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (PQresultStatus(res) != PGRES_TUPLES_OK) return 1;
    PQclear(res);
    if (i >= 20) libpq_us.push_back(us);
  }
  PQfinish(conn);

  std::printf("vireon_query \"SELECT 1\" over MCP through the connector: median %.1f us, p90 %.1f us (%d calls)\n",
              median_us(mcp_us), percentile_us(mcp_us, 0.9), calls);
  std::printf("\"SELECT 1\" straight through libpq:                     median %.1f us, p90 %.1f us (%d calls)\n",
              median_us(libpq_us), percentile_us(libpq_us, 0.9), calls);
  std::printf("connector peak resident memory (VmHWM):%s\n", rss.c_str());
  return 0;
}
