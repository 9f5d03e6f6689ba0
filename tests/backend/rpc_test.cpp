/*
 * Pins how rpc calls are sent, retried and turned into errors. A client whose sleeper only notes
 * each wait runs against scripted answers, so the retry timing can be compared without spending
 * it. Rate limits, refused connections and timeouts lead to further attempts, while other error
 * statuses end the call at once. The last test uses the ordinary sleeper and measures the elapsed
 * time.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "support.hpp"

namespace corvella::supabase {
namespace {

using corvella::testing::FakeAnswer;
using corvella::testing::FakeBackend;
using corvella::testing::FakeHttpServer;
using namespace testing_support;
using namespace std::chrono_literals;

// Records the waits instead of sleeping.
struct WaitLog {
  std::vector<long> waits;
  // The returned function keeps a pointer to this log, so the log must stay in place and outlive
  // every client that uses it.
  Sleeper sleeper() {
    return [this](std::chrono::milliseconds wait) { waits.push_back(static_cast<long>(wait.count())); };
  }
};

class RpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend.start();
    // Kept in the fixture so that a test can compare it with the Authorization header that
    // arrives.
    token = backend.issue_token("u1", "u@x.test");
    client = SupabaseClient(backend.url(), backend.anon_key(), "http://web.invalid")
                 .with_access_token(token)
                 .with_sleeper(waits.sleeper());
  }
  FakeAnswer answer(int status, std::string body = {}) { return FakeAnswer{status, std::move(body)}; }

  FakeBackend backend;
  std::string token;
  // Declared before the client, so it is destroyed after it; the client's sleeper points into this
  // log.
  WaitLog waits;
  SupabaseClient client{"", "", ""};
};

TEST_F(RpcTest, PostsArgumentsWithThreeHeadersAndNoProfile) {
  backend.rpc("kb_store_embedding", [](const Json& arguments, const httplib::Request&) {
    // Echoing an argument shows that the handler received the body as parsed JSON.
    return FakeAnswer{200, Json{{"stored", arguments.at("p_chunk_id")}}.dump()};
  });
  auto result = client.rpc<Json>("kb_store_embedding", Json{{"p_chunk_id", "c1"}, {"p_embedding", {0.5, 1}}});
  ASSERT_TRUE(result) << describe(result.error());
  EXPECT_EQ((*result)["stored"], "c1");
  auto request = backend.server().last_request();
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->target, "/rest/v1/rpc/kb_store_embedding");
  EXPECT_EQ(request->header("apikey"), backend.anon_key());
  EXPECT_EQ(request->header("Authorization"), "Bearer " + token);
  EXPECT_EQ(request->header("Content-Type"), "application/json");
  for (const char* absent : {"Accept-Profile", "Content-Profile", "Prefer"})
    EXPECT_FALSE(request->headers.contains(absent)) << absent;
  // Compared as parsed JSON, so key order and spacing in the body do not matter.
  EXPECT_EQ(parse_json(request->body).value(), (Json{{"p_chunk_id", "c1"}, {"p_embedding", {0.5, 1}}}));
  EXPECT_TRUE(waits.waits.empty());
}

TEST_F(RpcTest, RetrySequences) {
  const std::string path = "/rest/v1/rpc/f";
  // Answers once the script of a case is used up. In the first row the 429 comes from the script
  // and the success on the second request comes from here.
  backend.rpc("f", [](const Json&, const httplib::Request&) { return FakeAnswer{200, "[]"}; });
  struct Case {
    std::string name;
    std::vector<FakeAnswer> script;
    std::vector<long> waits;
    size_t requests;
    std::optional<AppError> error;
  };
  // Waits double from 500 ms, and one also follows the last attempt: three 429 answers mean 3
  // requests but waits of 500, 1000 and 2000. A 401 becomes an ordinary backend error here, unlike
  // in a table read. An empty body is an error even with 200 or 204, because it is not JSON.
  const std::vector<Case> cases = {
      {"429 then success", {answer(429)}, {500}, 2, std::nullopt},
      {"429 three times",
       {answer(429), answer(429), answer(429)},
       {500, 1000, 2000},
       3,
       AppError::supabase("Max retries exceeded")},
      {"500 not retried", {answer(500, R"({"message":"boom"})")}, {}, 1, AppError::supabase("boom")},
      {"401 is a backend error",
       {answer(401, R"({"message":"JWT expired"})")},
       {},
       1,
       AppError::supabase("JWT expired")},
      {"message not text", {answer(400, R"({"message":5})")}, {}, 1, AppError::supabase(R"({"message":5})")},
      {"plain body", {answer(503, "upstream down")}, {}, 1, AppError::supabase("upstream down")},
      {"204 empty", {answer(204)}, {}, 1, AppError::supabase("Invalid RPC response: error decoding response body")},
      {"200 empty", {answer(200)}, {}, 1, AppError::supabase("Invalid RPC response: error decoding response body")},
      {"200 wrong shape",
       {answer(200, "{}")},
       {},
       1,
       AppError::supabase("Invalid RPC response: error decoding response body")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log and the recorded requests belong to the fixture and would otherwise add up from row
    // to row.
    waits.waits.clear();
    backend.server().clear_requests();
    backend.script("POST", path, c.script);
    // Asking for a list is what makes the "{}" answer a wrong shape.
    auto result = client.rpc<std::vector<Json>>("f", Json::object());
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(describe(result.error()), describe(*c.error));
    } else {
      ASSERT_TRUE(result) << describe(result.error());
      EXPECT_TRUE(result->empty());
    }
    EXPECT_EQ(waits.waits, c.waits);
    EXPECT_EQ(backend.server().requests().size(), c.requests);
  }
}

// A refused connection is retried on the same schedule as a 429, but the final error keeps the
// network cause instead of "Max retries exceeded".
TEST_F(RpcTest, RefusedConnectionsGiveNetworkAfterThreeWaits) {
  int port = 0;
  {
    FakeHttpServer gone;
    gone.start();
    port = gone.port();
  }
  const auto refused = SupabaseClient("http://127.0.0.1:" + std::to_string(port), "k", "http://web.invalid")
                           .with_access_token("t")
                           .with_sleeper(waits.sleeper());
  auto result = refused.rpc<Json>("f", Json::object());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), AppError::Kind::Network);
  EXPECT_NE(result.error().text().find("could not connect"), std::string::npos) << result.error().text();
  EXPECT_EQ(waits.waits, (std::vector<long>{500, 1000, 2000}));
}

// The first attempt times out and the next two get 429. The timeout is remembered across the rate
// limits and decides the final error.
TEST_F(RpcTest, TimeoutThenRateLimitsGiveNetworkWithTheTimeout) {
  FakeHttpServer server;
  // Atomic because the handler runs on the server's threads while the test reads the count.
  std::atomic<int> calls = 0;
  server.route("POST", "/rest/v1/rpc/slow", [&](const httplib::Request&, httplib::Response& response) {
    if (calls++ == 0) {
      // Holds the first request without an answer, so the client's 200 ms timeout is what ends it.
      server.wait_until_stopped();
      return;
    }
    response.status = 429;
  });
  server.start();
  const auto slow = SupabaseClient(server.base_url(), "k", "http://web.invalid")
                        .with_access_token("t")
                        .with_sleeper(waits.sleeper())
                        .with_timeout(200ms);
  auto result = slow.rpc<Json>("slow", Json::object());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), AppError::Kind::Network);
  EXPECT_NE(result.error().text().find("timed out"), std::string::npos) << result.error().text();
  EXPECT_EQ(waits.waits, (std::vector<long>{500, 1000, 2000}));
  EXPECT_EQ(calls.load(), 3);
}

TEST_F(RpcTest, ACallerWithADeadlineTriesOnceAndDoesNotWait) {
  FakeHttpServer server;
  std::atomic<int> calls = 0;
  server.route("POST", "/rest/v1/rpc/slow", [&](const httplib::Request&, httplib::Response&) {
    ++calls;
    server.wait_until_stopped();
  });
  server.start();
  const auto once = SupabaseClient(server.base_url(), "k", "http://web.invalid")
                        .with_access_token("t")
                        .with_sleeper(waits.sleeper())
                        .with_timeout(200ms)
                        .with_attempts(1);
  auto result = once.rpc<Json>("slow", Json::object());
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().text().find("timed out"), std::string::npos) << result.error().text();
  EXPECT_TRUE(waits.waits.empty());
  EXPECT_EQ(calls.load(), 1);

  backend.script("POST", "/rest/v1/rpc/f", {answer(429), answer(200, "1")});
  // Two attempts allow one retry: the 429 costs a wait of 500 ms and the second answer succeeds.
  // The log was still empty, so it holds just that wait.
  auto limited = client.with_attempts(2).rpc<Json>("f", Json::object());
  ASSERT_TRUE(limited) << describe(limited.error());
  EXPECT_EQ(waits.waits, (std::vector<long>{500}));
}

TEST_F(RpcTest, RealWaitsTakeThreeAndAHalfSeconds) {
  backend.script("POST", "/rest/v1/rpc/f", {answer(429), answer(429), answer(429)});
  const auto real = SupabaseClient(backend.url(), backend.anon_key(), "http://web.invalid").with_access_token(token);
  // A steady clock is not moved by changes to the system time.
  const auto started = std::chrono::steady_clock::now();
  auto result = real.rpc<Json>("f", Json::object());
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), AppError::supabase("Max retries exceeded"));
  // 500 + 1000 + 2000 = 3500 ms, so the wait after the last attempt is really spent. The upper
  // bound leaves room for a slow machine.
  EXPECT_GE(elapsed, 3500ms);
  EXPECT_LT(elapsed, 10s);
}

} // namespace
} // namespace corvella::supabase
