// The spawned connector under load: calls that never touch the session answer while database calls
// wait, database calls run in the order they were read, a cancelled call frees the session, and the
// rows of an answer stay within their byte budget.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "connector_test_support.hpp"
#include "mcp/child_process.hpp"
#include "mcp/framing.hpp"
#include "mcp/protocol.hpp"
#include "support/wait.hpp"

namespace corvella::connector {
namespace {

using namespace test;
using namespace std::chrono_literals;
using corvella::test::eventually;

// The connector over its own pipes, so that several requests go out in one write and are read by the
// connector in exactly that order (a client's threads give no such order).
class RawConnector {
 public:
  static std::unique_ptr<RawConnector> start(Role role) {
    auto child = mcp::ChildProcess::spawn(connector_spec(Server::Tls, role, SslMode::Require));
    EXPECT_TRUE(child) << child.error().to_string();
    if (!child) return nullptr;
    std::unique_ptr<RawConnector> raw(new RawConnector(std::move(child).value()));
    raw->send({Json{{"jsonrpc", "2.0"},
                    {"id", "init"},
                    {"method", "initialize"},
                    {"params", Json{{"protocolVersion", "2025-11-25"},
                                    {"capabilities", Json::object()},
                                    {"clientInfo", Json{{"name", "load-test"}, {"version", "0"}}}}}}});
    if (!raw->answer_to("init", 30s)) return nullptr;
    raw->send({Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}});
    return raw;
  }

  ~RawConnector() {
    child_->terminate(2s);
    reader_.join();
  }

  // All messages in one write.
  void send(const std::vector<Json>& messages) {
    std::string text;
    for (const auto& message : messages) text += message.dump() + "\n";
    ASSERT_TRUE(writer_.write_text(std::move(text)));
  }

  // The next answer in the order the connector sent them.
  std::optional<Json> next_answer(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, limit, [&] { return !answers_.empty(); })) return std::nullopt;
    Json answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
  }

  // Waits for the answer to `id`, keeping the others that come first in their order.
  std::optional<Json> answer_to(const Json& id, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    for (;;) {
      for (auto it = answers_.begin(); it != answers_.end(); ++it) {
        if ((*it)["id"] == id) {
          Json answer = std::move(*it);
          answers_.erase(it);
          return answer;
        }
      }
      if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
    }
  }

  pid_t pid() const { return child_->pid(); }

 private:
  explicit RawConnector(std::unique_ptr<mcp::ChildProcess> child)
      : child_(std::move(child)), writer_(child_->input_fd()), reader_([this] { read_loop(); }) {}

  void read_loop() {
    mcp::LineReader reader(child_->output_fd(), 128 * 1024 * 1024);
    for (;;) {
      auto next = reader.next();
      if (next.event != mcp::LineReader::Event::Line) return;
      auto parsed = parse_json(next.text);
      if (!parsed) continue;
      std::lock_guard lock(mutex_);
      answers_.push_back(std::move(parsed).value());
      arrived_.notify_all();
    }
  }

  std::unique_ptr<mcp::ChildProcess> child_;
  mcp::MessageWriter writer_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Json> answers_;
  std::thread reader_;
};

Json tool_call(const Json& id, const std::string& tool, Json arguments) {
  return Json{{"jsonrpc", "2.0"},
              {"id", id},
              {"method", "tools/call"},
              {"params", Json{{"name", tool}, {"arguments", std::move(arguments)}}}};
}

Json cancelled(const Json& id) {
  return Json{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", Json{{"requestId", id}}}};
}

// The structured record of a tools/call answer.
Json record_of(const std::optional<Json>& answer) {
  if (!answer || !answer->contains("result")) return nullptr;
  return (*answer)["result"]["structuredContent"];
}

Json plan_arguments() {
  return *parse_json(R"({
    "plan_id": "plan-1", "kuerzel": "FORMULAR_1", "title": "Einwilligung", "title_page": 1,
    "pages": [{"page_number": 1, "background_image": "JVBERi0xLjQK",
               "fields": [{"feldname": "Name", "modus": 2, "xpos_mm": 10, "ypos_mm": 20, "width_mm": 30,
                           "height_mm": 5}]}]
  })");
}

// Statements of the connector's sessions that the server is running now, matched by their text.
std::string active_count(AdminSession& admin, const std::string& pattern) {
  return admin.value(
      "SELECT count(*) FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND state = 'active'"
      " AND query LIKE '%" +
      pattern + "%'");
}

long peak_resident_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(ConnectorLoad, HealthAndPlanAnswerAtOnceWhileMoreSlowCallsThanWorkersWait) {
  auto raw = RawConnector::start(Role::ReadOnly);
  ASSERT_TRUE(raw);
  AdminSession admin;
  // Six slow calls, more than the server has workers, then the two calls that never touch the session.
  std::vector<Json> messages;
  for (int i = 1; i <= 6; ++i) messages.push_back(tool_call(i, "vireon_query", Json{{"sql", "SELECT pg_sleep(8)"}}));
  messages.push_back(tool_call("health", "vireon_health", Json::object()));
  messages.push_back(tool_call("plan", "vireon_forms_plan", plan_arguments()));
  const auto sent = std::chrono::steady_clock::now();
  raw->send(messages);
  const auto health = raw->answer_to("health", 1s);
  const auto plan = raw->answer_to("plan", 1s);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 1s);
  EXPECT_EQ(record_of(health), (Json{{"status", "ok"}, {"version", "0.1.0"}}));
  EXPECT_EQ(record_of(plan)["ok"], true);
  EXPECT_GT(record_of(plan)["rows"], 0);
  EXPECT_TRUE(eventually([&] { return active_count(admin, "pg_sleep(8)") == "1"; }, 10s));

  // Cancelling them all frees the session at once: the running statement is cancelled on the server and
  // the queued ones never start.
  std::vector<Json> cancels;
  for (int i = 1; i <= 6; ++i) cancels.push_back(cancelled(i));
  raw->send(cancels);
  for (int i = 1; i <= 6; ++i) {
    const auto answer = raw->answer_to(i, 5s);
    ASSERT_TRUE(answer) << "call " << i;
    EXPECT_EQ(record_of(answer)["ok"], false) << answer->dump();
  }
  EXPECT_EQ(active_count(admin, "pg_sleep(8)"), "0");
}

TEST(ConnectorLoad, SessionCallsRunInTheOrderTheyWereSent) {
  auto raw = RawConnector::start(Role::ReadOnly);
  ASSERT_TRUE(raw);
  std::vector<Json> messages;
  for (int i = 0; i < 4; ++i) {
    messages.push_back(
        tool_call(i, "vireon_query", Json{{"sql", "SELECT pg_sleep(0.2) AS s, " + std::to_string(i) + " AS slow"}}));
  }
  raw->send(messages);
  // Each answer is sent when its call ends, and each call holds the session to its end.
  for (int i = 0; i < 4; ++i) {
    const auto answer = raw->next_answer(30s);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["id"], i);
    EXPECT_EQ(record_of(answer)["rows"], "[{\"s\":null,\"slow\":" + std::to_string(i) + "}]");
  }
}

TEST(ConnectorLoad, ACancelledQueryIsCancelledOnTheServerAndFreesTheSession) {
  auto client = start_connector(Server::Tls, Role::ReadOnly);
  ASSERT_TRUE(client);
  AdminSession admin;
  const CancellationToken cancel;
  std::thread slow([&] {
    (void)client->call_tool("vireon_query", Json{{"sql", "SELECT pg_sleep(12)"}}, 60s, &cancel);
  });
  const bool running = eventually([&] { return active_count(admin, "pg_sleep(12)") == "1"; }, 10s);
  EXPECT_TRUE(running);
  cancel.cancel();
  EXPECT_TRUE(eventually([&] { return active_count(admin, "pg_sleep(12)") == "0"; }, 1s));
  slow.join();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(call_tool(*client, "vireon_query", Json{{"sql", "SELECT 1 AS x"}})["rows"], "[{\"x\":1}]");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// The rows of an answer are held to 8 MB of JSON text, which keeps the worst answer line (the rows
// escaped twice more inside the record and its text copy) under the 64 MiB a client reads.
TEST(ConnectorLoad, RowsPastTheByteBudgetAreRefusedWithoutFillingTheMemory) {
  auto client = start_connector(Server::Tls, Role::ReadOnly);
  ASSERT_TRUE(client);
  const struct {
    const char* sql;
    bool fits;
  } cases[] = {
      // 100 MB of values: stopped while fetching.
      {"SELECT repeat('x', 100000) AS v FROM generate_series(1, 1000)", false},
      // 8 MB of values that escaping doubles: stopped while the text is written.
      {"SELECT repeat('\"', 100000) AS v FROM generate_series(1, 80)", false},
      // Just under the budget once escaped, so the answer line is near its worst (about 48 MB).
      {"SELECT repeat('\"', 100000) AS v FROM generate_series(1, 40)", true},
      {"SELECT repeat('x', 100000) AS v FROM generate_series(1, 50)", true},
  };
  for (const auto& c : cases) {
    const Json out = call_tool(*client, "vireon_query", Json{{"sql", c.sql}, {"limit", 1000}});
    EXPECT_EQ(out["ok"], c.fits) << c.sql;
    if (c.fits) continue;
    EXPECT_EQ(out["rows"], "[]");
    EXPECT_EQ(out["row_count"], 0);
    EXPECT_EQ(out["error"], "Query " + out["query_fingerprint"].get<std::string>() +
                                " returned more than 8 MB of rows, more than one answer can carry; no rows are "
                                "returned. Narrow the query: select only the columns you need, shorten long values "
                                "(for example left(column, 200)), or lower the limit.");
  }
  const auto pid = client->child_pid();
  ASSERT_TRUE(pid);
  const long peak = peak_resident_kb(*pid);
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 256 * 1024) << "peak resident " << peak << " kB";
  // The session is still in step after the rows it read and discarded.
  EXPECT_EQ(call_tool(*client, "vireon_query", Json{{"sql", "SELECT 1 AS x"}})["rows"], "[{\"x\":1}]");
}

TEST(ConnectorLoad, AHugeValueIsRefusedBeforeItReachesTheConnector) {
  auto raw = RawConnector::start(Role::ReadOnly);
  ASSERT_TRUE(raw);
  // 96 MiB: past the 8 MB budget and past the 64 MiB the connector may hold at its peak, so holding the value
  // whole shows; no larger, since the server builds it in its own memory and a machine busy with a build
  // may have little to spare.
  raw->send({tool_call("huge", "vireon_query", Json{{"sql", "SELECT repeat('x', 96 * 1024 * 1024) AS v"}})});
  const auto huge = raw->answer_to("huge", 60s);
  ASSERT_TRUE(huge) << "no answer to the huge value";
  const Json out = record_of(huge);
  EXPECT_EQ(out["ok"], false) << out.dump().substr(0, 300);
  EXPECT_EQ(out["rows"], "[]");
  EXPECT_NE(out["error"].get<std::string>().find("returned more than 8 MB of rows"), std::string::npos) << out["error"];
  const long peak = peak_resident_kb(raw->pid());
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 64 * 1024) << "peak resident " << peak << " kB";
  // Rows within the budget still come, whole.
  raw->send({tool_call("fits", "vireon_query", Json{{"sql", "SELECT repeat('y', 1000000) AS v"}})});
  const auto fitting = raw->answer_to("fits", 30s);
  ASSERT_TRUE(fitting) << "no answer to the value within the budget";
  const Json fits = record_of(fitting);
  EXPECT_EQ(fits["ok"], true);
  EXPECT_EQ(fits["row_count"], 1);
}

TEST(ConnectorLoad, CallsBeyondTheQueueAreAnsweredBusyAndHealthPingAndCancelNeverWait) {
  auto raw = RawConnector::start(Role::ReadOnly);
  ASSERT_TRUE(raw);
  AdminSession admin;
  constexpr int kCalls = 200;
  constexpr int kCapacity = 64; // the session's lane: one running, the rest waiting
  std::vector<Json> messages;
  for (int i = 1; i <= kCalls; ++i)
    messages.push_back(tool_call(i, "vireon_query", Json{{"sql", "SELECT pg_sleep(9)"}}));
  messages.push_back(tool_call("health", "vireon_health", Json::object()));
  messages.push_back(Json{{"jsonrpc", "2.0"}, {"id", "ping"}, {"method", "ping"}});
  const auto sent = std::chrono::steady_clock::now();
  raw->send(messages);
  const auto health = raw->answer_to("health", 5s);
  const auto answered = std::chrono::steady_clock::now() - sent;
  EXPECT_EQ(record_of(health), (Json{{"status", "ok"}, {"version", "0.1.0"}}));
  // Health never waits for the queue: the first queued call alone sleeps 9 s. On a quiet machine the answer
  // comes within a few milliseconds; the bound leaves room for a machine busy with a whole test run.
  EXPECT_LT(answered, 3s);
  const auto ping = raw->answer_to("ping", 1s);
  ASSERT_TRUE(ping);
  EXPECT_EQ((*ping)["result"], Json::object());

  // Every call past the capacity was answered at once with the busy error; none of them ran.
  for (int i = kCapacity + 1; i <= kCalls; ++i) {
    const auto busy = raw->answer_to(i, 1s);
    ASSERT_TRUE(busy) << "call " << i;
    EXPECT_EQ((*busy)["error"]["code"], mcp::kServerBusy) << busy->dump();
  }
  EXPECT_TRUE(eventually([&] { return active_count(admin, "pg_sleep(9)") == "1"; }, 10s));

  // The cancellations are read at once too, and end the running call and the waiting ones.
  std::vector<Json> cancels;
  for (int i = 1; i <= kCapacity; ++i) cancels.push_back(cancelled(i));
  raw->send(cancels);
  for (int i = 1; i <= kCapacity; ++i) {
    const auto answer = raw->answer_to(i, 5s);
    ASSERT_TRUE(answer) << "call " << i;
    EXPECT_EQ(record_of(answer)["ok"], false) << answer->dump();
  }
  EXPECT_EQ(active_count(admin, "pg_sleep(9)"), "0");
}

} // namespace
} // namespace corvella::connector
