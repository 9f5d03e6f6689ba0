// Benchmark (not run by ctest): vireon_query over MCP through the connector against the floor of the same
// work straight through libpq, on loopback and through a TCP proxy that delays every byte, so that each
// network round trip shows; the MCP round trip alone (a tool that touches no database); a 1000 x 10 read;
// the connector's peak resident memory; and the "there is no transaction in progress" warnings the reads
// leave in the test server's log.
//
// On loopback the figures are taken in interleaved rounds (each round runs every measure once, `calls`
// times), so a machine whose load changes during the run moves all of them alike; each figure is given as
// the min / median / max of its rounds' medians, and the ratio to libpq per round likewise.
//
//   scripts/test-postgres start build/test-run/postgres
//   CORVELLA_TEST_RUN_DIR=build/test-run CORVELLA_BIN_DIR=build/bin CORVELLA_TEST_DATA_DIR=tests
//     build/bin/bench_connector_query [calls, 1000] [round trip ms through the proxy, 2.5] [rounds, 7]
//   scripts/test-postgres stop build/test-run/postgres

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "connector/connector_test_support.hpp"
#include "security/read_only_guard.hpp"
#include "support/postgres.hpp"
#include "support/spread.hpp"

using namespace corvella;
using namespace corvella::connector;
using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
  double median_us = 0;
  double p95_us = 0;
};

Figures figures_of(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double p) { return samples[static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1))]; };
  return Figures{at(0.5), at(0.95)};
}

std::string peak_rss(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return line.substr(6);
  }
  return "unknown";
}

// Times `calls` runs of `once` after a few unmeasured ones; stops the program when a run fails.
Figures measure(int calls, const std::function<bool()>& once) {
  for (int i = 0; i < std::min(calls, 20); ++i) {
    if (!once()) {
      std::fprintf(stderr, "a warm-up run failed\n");
      std::exit(1);
    }
  }
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(calls));
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    const bool ok = once();
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!ok) {
      std::fprintf(stderr, "run %d failed\n", i);
      std::exit(1);
    }
  }
  return figures_of(std::move(samples));
}

// A TCP proxy on loopback that holds every chunk of bytes for half the round trip in each direction, as
// a LAN or VPN link would. Each direction of each connection has a reader, which stamps what it reads,
// and a writer, which passes it on when it is due.
class DelayProxy {
 public:
  DelayProxy(int target_port, std::chrono::microseconds round_trip)
      : target_port_(target_port), one_way_(round_trip / 2) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0) {
      std::perror("proxy listen");
      std::exit(1);
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    threads_.emplace_back([this] { accept_loop(); });
  }
  ~DelayProxy() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    for (auto& pipe : pipes_) {
      std::lock_guard lock(pipe->mutex);
      pipe->ended = true;
      pipe->ready.notify_all();
    }
    for (auto& thread : threads_) thread.join();
    for (int fd : sockets_) ::close(fd);
  }
  int port() const { return port_; }

 private:
  struct Pipe {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::pair<Clock::time_point, std::string>> chunks;
    bool ended = false;
  };

  void accept_loop() {
    for (;;) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      const int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<std::uint16_t>(target_port_));
      if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      const int one = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(threads_mutex_);
      if (stopping_) return;
      sockets_.push_back(client);
      sockets_.push_back(server);
      relay(client, server);
      relay(server, client);
    }
  }

  void relay(int from, int to) {
    auto pipe = pipes_.emplace_back(std::make_shared<Pipe>());
    threads_.emplace_back([this, from, pipe] {
      std::string buffer(64 * 1024, '\0');
      for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        std::lock_guard lock(pipe->mutex);
        if (n <= 0) {
          pipe->ended = true;
          pipe->ready.notify_all();
          return;
        }
        pipe->chunks.emplace_back(Clock::now() + one_way_, buffer.substr(0, static_cast<std::size_t>(n)));
        pipe->ready.notify_all();
      }
    });
    threads_.emplace_back([to, pipe] {
      ::prctl(PR_SET_TIMERSLACK, 1UL); // wake on time, not up to 50 µs late
      for (;;) {
        std::pair<Clock::time_point, std::string> chunk;
        {
          std::unique_lock lock(pipe->mutex);
          pipe->ready.wait(lock, [&] { return pipe->ended || !pipe->chunks.empty(); });
          if (pipe->chunks.empty()) {
            ::shutdown(to, SHUT_WR);
            return;
          }
          chunk = std::move(pipe->chunks.front());
          pipe->chunks.pop_front();
        }
        std::this_thread::sleep_until(chunk.first);
        std::size_t sent = 0;
        while (sent < chunk.second.size()) {
          // A peer that went away ends this direction (no SIGPIPE that would end the benchmark).
          const ssize_t n = ::send(to, chunk.second.data() + sent, chunk.second.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) return;
          sent += static_cast<std::size_t>(n);
        }
      }
    });
  }

  int target_port_;
  std::chrono::microseconds one_way_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::mutex threads_mutex_;
  std::vector<std::thread> threads_;
  std::vector<int> sockets_;
  std::vector<std::shared_ptr<Pipe>> pipes_;
};

std::unique_ptr<mcp::Client> start_connector(int port) {
  mcp::ChildSpec spec =
      connector::test::connector_spec(connector::test::Server::Tls, connector::test::Role::ReadOnly, SslMode::Require);
  for (auto& [key, value] : spec.environment) {
    if (key == "VIREON_PORT") value = std::to_string(port);
  }
  auto client = mcp::Client::spawn(spec);
  if (!client) {
    std::fprintf(stderr, "could not start the connector: %s\n", client.error().to_string().c_str());
    std::exit(1);
  }
  if (auto init = (*client)->initialize(std::chrono::seconds(30)); !init) {
    std::fprintf(stderr, "handshake failed: %s\n", init.error().to_string().c_str());
    std::exit(1);
  }
  return std::move(*client);
}

std::function<bool()> read_through(mcp::Client& client, Json arguments, std::uint64_t rows) {
  return [&client, arguments = std::move(arguments), rows] {
    auto result = client.call_tool("vireon_query", arguments, std::chrono::seconds(30));
    return result && result->structured_content && result->structured_content->value("ok", false) == true &&
           result->structured_content->value("row_count", std::uint64_t{0}) == rows;
  };
}

// A libpq session over verified TLS, as the connector opens its own.
PGconn* libpq_session(int port) {
  const auto& env = corvella::test::postgres_env();
  PGconn* conn = PQconnectdb(corvella::test::libpq_conninfo(port, env.read_only, "verify-full").c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    std::fprintf(stderr, "libpq connect failed: %s", PQerrorMessage(conn));
    std::exit(1);
  }
  return conn;
}

// "SELECT 1" with the extended protocol and binary results: one round trip.
std::function<bool()> libpq_select_1(PGconn* conn) {
  return [conn] {
    PGresult* res = PQexecParams(conn, "SELECT 1", 0, nullptr, nullptr, nullptr, nullptr, 1);
    const bool ok = PQresultStatus(res) == PGRES_TUPLES_OK;
    PQclear(res);
    return ok;
  };
}

// The statements of one connector read, sent in one flight as the connector sends them.
std::function<bool()> libpq_read_flight(PGconn* conn, std::string sql) {
  return [conn, sql = std::move(sql)] {
    if (PQenterPipelineMode(conn) != 1) return false;
    const char* statements[] = {"BEGIN READ ONLY", "SET LOCAL statement_timeout = 30000",
                                "SET LOCAL lock_timeout = 30000"};
    for (const char* text : statements) PQsendQueryParams(conn, text, 0, nullptr, nullptr, nullptr, nullptr, 0);
    PQsendQueryParams(conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1);
    PQsendQueryParams(conn, "ROLLBACK", 0, nullptr, nullptr, nullptr, nullptr, 0);
    PQpipelineSync(conn);
    bool ok = true;
    for (int syncs = 0; syncs < 1;) {
      PGresult* res = PQgetResult(conn);
      if (res == nullptr) continue;
      const auto status = PQresultStatus(res);
      if (status == PGRES_PIPELINE_SYNC) ++syncs;
      if (status == PGRES_FATAL_ERROR || status == PGRES_PIPELINE_ABORTED) ok = false;
      PQclear(res);
    }
    return PQexitPipelineMode(conn) == 1 && ok;
  };
}

// The log file of the TLS test server (scripts/test-postgres keeps the cluster folder's path).
std::string server_log_path() {
  const char* run_dir = std::getenv("CORVELLA_TEST_RUN_DIR");
  std::ifstream root_file(std::string(run_dir ? run_dir : ".") + "/postgres/cluster-root");
  std::string root;
  std::getline(root_file, root);
  return root + "/tls.log";
}

long count_in_file(const std::string& path, const std::string& needle) {
  std::ifstream file(path);
  if (!file) return -1;
  long count = 0;
  std::string line;
  while (std::getline(file, line)) {
    if (line.find(needle) != std::string::npos) ++count;
  }
  return count;
}

void report(const char* what, const Figures& f) {
  std::printf("  %-58s median %8.1f us   p95 %8.1f us\n", what, f.median_us, f.p95_us);
}

using corvella::test::Spread;
using corvella::test::spread_of;

// One measure of the interleaved rounds: its median in each round.
struct Series {
  const char* what;
  std::function<bool()> once;
  std::vector<double> medians_us;
};

void report_rounds(const Series& series) {
  const Spread s = spread_of(series.medians_us);
  std::printf("  %-58s %8.1f / %8.1f / %8.1f us\n", series.what, s.min, s.median, s.max);
}

void report_ratio(const char* what, const Series& of, const Series& to) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < of.medians_us.size(); ++i) ratios.push_back(of.medians_us[i] / to.medians_us[i]);
  const Spread s = spread_of(ratios);
  std::printf("  %-58s %8.2f / %8.2f / %8.2f\n", what, s.min, s.median, s.max);
}

// The statement the connector sends for a read of `sql` (read_only_guard.cpp's row cap around
// connection.cpp's row-size guard with the 8 MiB budget), so the floor runs the same text.
std::string connector_statement(const std::string& sql, std::uint64_t cap) {
  auto guarded = validate_read_only_sql(sql, cap);
  if (!guarded) {
    std::fprintf(stderr, "the guard refused %s\n", sql.c_str());
    std::exit(1);
  }
  const std::string size = "pg_catalog.octet_length(_vireon_sized::text)";
  return "SELECT _vireon_sized.* FROM (" + guarded->wrapped + ") AS _vireon_sized WHERE CASE WHEN " + size +
         " <= " + std::to_string(8 * 1024 * 1024) +
         " THEN true ELSE pg_catalog.int4(pg_catalog.textcat('vireon row over budget '::pg_catalog.text, " + size +
         "::pg_catalog.text)) IS NULL END";
}

} // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::stoi(argv[1]) : 1000;
  const double round_trip_ms = argc > 2 ? std::stod(argv[2]) : 2.5;
  const int rounds = argc > 3 ? std::max(1, std::stoi(argv[3])) : 7;
  const auto& env = corvella::test::postgres_env();
  const Json select_1{{"sql", "SELECT 1"}};
  // Ten columns of mixed types, a thousand rows.
  const std::string wide_sql =
      "SELECT g AS id, 'Terminart ' || g AS name, g % 7 AS typ, g * 1.5 AS dauer, (g % 2 = 0) AS aktiv, "
      "md5(g::text) AS kuerzel, date '2024-01-01' + g AS datum, 'Notiz \"' || g || '\" mit Zeichen' AS notiz, "
      "g::float8 / 3 AS anteil, NULL::text AS leer FROM generate_series(1, 1000) g";
  const Json wide{{"sql", wide_sql}, {"limit", 1000}};
  const int wide_calls = std::max(1, calls / 5);
  const std::string log_path = server_log_path();
  const std::string warning = "there is no transaction in progress";

  std::printf(
      "%d calls per figure and round, %d rounds (%d calls for the 1000 x 10 read); one session each; "
      "TLS (verify-full), read-only role\n",
      calls, rounds, wide_calls);

  // Loopback, in interleaved rounds.
  std::printf("loopback, min / median / max of the rounds' medians:\n");
  const long warnings_before = count_in_file(log_path, warning);
  auto client = start_connector(env.tls_port);
  PGconn* conn = libpq_session(env.tls_port);
  std::vector<Series> series{
      {"vireon_query \"SELECT 1\" over MCP through the connector", read_through(*client, select_1, 1), {}},
      {"vireon_health over MCP (the connector's floor: no database)",
       [&client] {
         auto result = client->call_tool("vireon_health", Json::object(), std::chrono::seconds(30));
         return result && !result->is_error;
       },
       {}},
      {"libpq \"SELECT 1\"", libpq_select_1(conn), {}},
      {"libpq, the read's statements in one flight", libpq_read_flight(conn, "SELECT 1"), {}},
      {"libpq, the same flight with the connector's own statement",
       libpq_read_flight(conn, connector_statement("SELECT 1", 100)),
       {}},
  };
  for (int round = 0; round < rounds; ++round) {
    for (auto& measure_of : series) measure_of.medians_us.push_back(measure(calls, measure_of.once).median_us);
  }
  const long warnings_after = count_in_file(log_path, warning);
  for (const auto& measure_of : series) report_rounds(measure_of);
  report_ratio("connector / libpq \"SELECT 1\"", series[0], series[2]);
  report_ratio("connector / libpq, the connector's own flight", series[0], series[4]);
  report_ratio("MCP alone (vireon_health) / libpq \"SELECT 1\"", series[1], series[2]);

  const Figures mcp_wide = measure(wide_calls, read_through(*client, wide, 1000));
  const std::string rss = peak_rss(*client->child_pid());
  client.reset();
  const Figures flight_wide = measure(wide_calls, libpq_read_flight(conn, wide_sql));
  PQfinish(conn);
  report("vireon_query 1000 x 10 over MCP through the connector", mcp_wide);
  report("libpq, the 1000 x 10 read's statements in one flight", flight_wide);

  // Through the delaying proxy.
  {
    DelayProxy proxy(env.tls_port, std::chrono::microseconds(static_cast<long>(round_trip_ms * 1000)));
    std::printf("through a proxy that adds %.2f ms to each round trip:\n", round_trip_ms);
    const int proxy_calls = std::max(1, calls / 5);
    auto delayed = start_connector(proxy.port());
    const Figures mcp_delayed = measure(proxy_calls, read_through(*delayed, select_1, 1));
    delayed.reset();
    PGconn* delayed_conn = libpq_session(proxy.port());
    const Figures libpq_delayed = measure(proxy_calls, libpq_select_1(delayed_conn));
    PQfinish(delayed_conn);
    report("vireon_query \"SELECT 1\" over MCP through the connector", mcp_delayed);
    report("libpq \"SELECT 1\" (one round trip)", libpq_delayed);
    std::printf("  connector / libpq \"SELECT 1\" (median): %.2f  (%d calls each)\n",
                mcp_delayed.median_us / libpq_delayed.median_us, proxy_calls);
  }

  std::printf("connector peak resident memory (VmHWM):%s\n", rss.c_str());
  if (warnings_before < 0) {
    std::printf("server log %s not readable: warnings not counted\n", log_path.c_str());
  } else {
    std::printf("\"%s\" warnings in the server log during the %d loopback reads: %ld\n", warning.c_str(), calls,
                warnings_after - warnings_before);
  }
  return 0;
}
