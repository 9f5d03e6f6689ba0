/*
 * Runs real transfers through http_perform against local servers and checks both sides: the answer
 * or error the caller gets, and the request the server recorded. A transfer ends with a response,
 * whatever its status, or with an error holding a kind, the stage reached and a text without the
 * query. Callers turn a bad status into an error in a separate step. The tests for time limits,
 * size budgets, cancelling and redirects each make one rule decide the outcome, with the other
 * limits unset or far away.
 */
#include "http/http.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "fakes/fake_http_server.hpp"
#include "support/peak_memory.hpp"
#include "support/test_ca.hpp"

namespace corvella {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;

// Each test has a server of its own, already running when the test body starts. Routes are added
// afterwards, while it runs.
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override { server.start(); }
  FakeHttpServer server;
};

TEST_F(HttpTest, SendsMethodHeadersBodyAndQueryAndReadsTheAnswer) {
  server.route("POST", "/v1/items",
               FakeHttpServer::respond(201, R"({"id":7})", "application/json", {{"X-Request-Id", "abc"}}));
  HttpRequest request;
  request.method = "POST";
  request.url = server.url("/v1/items?select=id&name=a%20b");
  request.headers.set("Content-Type", "application/json");
  request.headers.set("Authorization", "Bearer t");
  request.body = R"({"name":"x"})";

  auto response = http_perform(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, R"({"id":7})");
  // The header was sent as X-Request-Id and is looked up in lower case here and in capitals below:
  // names match whatever their case. A header that never came is an empty optional, not an empty
  // string.
  EXPECT_EQ(response->headers.get("x-request-id"), "abc");
  EXPECT_EQ(response->headers.get("CONTENT-TYPE"), "application/json");
  EXPECT_FALSE(response->headers.get("X-Missing").has_value());

  auto recorded = server.last_request();
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->method, "POST");
  EXPECT_EQ(recorded->path, "/v1/items");
  // The recorded query is the raw text as sent, so %20 is still in it; the params hold the decoded
  // value, "a b".
  EXPECT_EQ(recorded->query, "select=id&name=a%20b");
  EXPECT_EQ(recorded->params.find("name")->second, "a b");
  EXPECT_EQ(recorded->header("authorization"), "Bearer t");
  EXPECT_EQ(recorded->body, R"({"name":"x"})");
}

TEST_F(HttpTest, MethodsWithAndWithoutBodies) {
  server.route("*", "/echo", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(request.method + ":" + request.body, "text/plain");
  });
  struct Case {
    std::string method;
    std::string body;
    std::string expected;
  };
  // PUT and POST with an empty body must also complete and arrive as such, and the echoed method
  // shows that none was swapped for another.
  for (const auto& c : std::vector<Case>{{"GET", "", "GET:"},
                                         {"DELETE", "", "DELETE:"},
                                         {"PATCH", "{\"a\":1}", "PATCH:{\"a\":1}"},
                                         {"PUT", "", "PUT:"},
                                         {"POST", "", "POST:"}}) {
    HttpRequest request;
    request.method = c.method;
    request.url = server.url("/echo");
    request.body = c.body;
    auto response = http_perform(request);
    ASSERT_TRUE(response) << c.method << ": " << response.error().message;
    EXPECT_EQ(response->body, c.expected) << c.method;
  }
}

TEST_F(HttpTest, SendsMultipartForms) {
  server.route("POST", "/upload", [](const httplib::Request& request, httplib::Response& response) {
    // A failed ASSERT returns from this handler only. The answer then stays empty, and the
    // comparison in the test body fails as well.
    ASSERT_TRUE(request.has_file("file"));
    const auto file = request.get_file_value("file");
    response.set_content(
        file.filename + "|" + file.content_type + "|" + file.content + "|" + request.get_file_value("purpose").content,
        "text/plain");
  });
  HttpRequest request;
  request.method = "POST";
  request.url = server.url("/upload");
  // The length is given because the content has a zero byte in the middle, which must survive the
  // upload. The second part has no file name and so goes out as a plain field.
  request.multipart = {{"file", std::string("%PDF\0x", 6), "a.pdf", "application/pdf"}, {"purpose", "notes"}};
  auto response = http_perform(request);
  ASSERT_TRUE(response) << response.error().message;
  // 34 is the full length with the zero byte: 5 + 1 + 15 + 1 + 6 + 1 + 5.
  EXPECT_EQ(response->body, std::string("a.pdf|application/pdf|%PDF\0x|notes", 34));
}

TEST_F(HttpTest, StreamedBodyKeepsACharacterSplitAcrossChunks) {
  const std::string body = "data: {\"text\":\"\xC3\xA4\"}\n\n";
  // The character is the two bytes C3 A4. One past the C3 is the point between them, so the first
  // chunk ends in half a character.
  const size_t inside_character = body.find('\xC3') + 1;
  server.route("GET", "/stream", server.sse_chunks(FakeHttpServer::split_at(body, {inside_character})));

  std::vector<std::string> pieces;
  HttpRequest request;
  request.url = server.url("/stream");
  request.on_body = [&](std::string_view bytes) {
    pieces.emplace_back(bytes);
    return true;
  };
  auto response = http_perform(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  // With a body callback, the bytes of a successful answer go there and are not collected a second
  // time in the response.
  EXPECT_TRUE(response->body.empty());
  // The pieces are counted from below only; what matters is that the first one ends at the split
  // and that they join up to the same bytes.
  ASSERT_GE(pieces.size(), 2u);
  EXPECT_EQ(pieces.front().back(), '\xC3'); // the split really fell inside the character
  std::string joined;
  for (const auto& piece : pieces) joined += piece;
  EXPECT_EQ(joined, body);
}

TEST_F(HttpTest, TheAnswersHeadArrivesOnceBeforeItsStreamedBody) {
  server.route("GET", "/sized", server.pieces({"abc", "defg"}, "application/octet-stream", true));
  server.route("GET", "/chunked", server.pieces({"abc", "defg"}, "application/octet-stream", false));
  for (const bool sized : {true, false}) {
    std::vector<std::string> seen;
    HttpRequest request;
    request.url = server.url(sized ? "/sized" : "/chunked");
    request.on_body_start = [&](const HttpResponse& head) {
      seen.push_back("head " + std::to_string(head.status) + " " + head.headers.get("Content-Length").value_or("-"));
    };
    request.on_body = [&](std::string_view bytes) {
      seen.emplace_back(bytes);
      return true;
    };
    ASSERT_TRUE(http_perform(request));
    // One exact list checks everything at once: the head comes first, comes once, and no body byte
    // precedes it. The sized answer announces 3 + 4 = 7 bytes; the chunked one has no length,
    // which shows as "-".
    EXPECT_EQ(seen, (std::vector<std::string>{sized ? "head 200 7" : "head 200 -", "abc", "defg"}));
  }
}

TEST_F(HttpTest, AStalledAnswerFailsAfterTheStallLimit) {
  server.route("GET", "/stall", server.stall());
  HttpRequest request;
  request.url = server.url("/stall");
  // No overall timeout is set, so this limit is what ends the call. The 4 seconds allowed below
  // leave room for a slow machine.
  request.stall_timeout = 1s;
  request.on_body = [](std::string_view) { return true; };
  const auto started = std::chrono::steady_clock::now();
  auto result = http_perform(request);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::Timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
}

// A peer on loopback that takes connections and never reads from them: a large body fills the
// socket buffers and then stops moving.
class DeafListener {
 public:
  DeafListener() {
    // The socket is never accepted from. The kernel completes connections into the listen backlog
    // by itself, so a client connects normally and then finds nobody reading.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, which lets the kernel choose a free one; getsockname
    // then writes the chosen port back into the address. Its size argument is both input and
    // output, hence a variable.
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
  }
  ~DeafListener() { ::close(fd_); }
  // The object owns the descriptor, and a copy would close it a second time.
  DeafListener(const DeafListener&) = delete;
  DeafListener& operator=(const DeafListener&) = delete;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/upload"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(HttpTest, AnUploadThePeerStopsTakingEndsAtTheSendStallLimitAsNotSent) {
  DeafListener deaf;
  HttpRequest request;
  request.method = "POST";
  request.url = deaf.url();
  // 64 MiB is meant to be far more than the socket buffers take, so the upload is sure to come to
  // a halt partway.
  request.multipart.push_back(MultipartPart{"file", std::string(64 * 1024 * 1024, 'x'), "big.pdf", "application/pdf"});
  request.send_stall_timeout = 500ms;
  const auto started = std::chrono::steady_clock::now();
  auto result = http_perform(request);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::Timeout);
  EXPECT_NE(result.error().message.find("the upload made no progress for 500 ms"), std::string::npos)
      << result.error().message;
  // Stages not named here are false. sent = false is the part a caller can act on: the request did
  // not go out whole, unlike in the answer limit test below, where it did.
  EXPECT_EQ(result.error().stages, (HttpStages{.timeout = true, .request = true, .sent = false}));
  // The lower bound shows that the limit was waited out and that the call did not fail early for
  // another reason.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);
}

TEST_F(HttpTest, TheServersWorkAfterTheLastByteIsNotBoundedByTheSendStallLimit) {
  server.route("POST", "/work", [](const httplib::Request& request, httplib::Response& response) {
    // The whole body has arrived; the work takes well over the client's stall limit.
    std::this_thread::sleep_for(1500ms);
    response.set_content(std::to_string(request.body.size()), "text/plain");
  });
  // Plain and multipart bodies are handed over differently, so both must show that the end of the
  // upload is noticed.
  for (const bool multipart : {false, true}) {
    SCOPED_TRACE(multipart ? "multipart" : "plain body");
    HttpRequest request;
    request.method = "POST";
    request.url = server.url("/work");
    if (multipart) {
      request.multipart.push_back(MultipartPart{"file", std::string(1024 * 1024, 'y'), "a.pdf", "application/pdf"});
    } else {
      request.headers.set("Content-Type", "application/octet-stream");
      request.body = std::string(1024 * 1024, 'y');
    }
    // This limit applies only while bytes are still going out. The server sleeps 1500 ms, five
    // times as long, so a limit that went on counting after the last byte would fail the call.
    request.send_stall_timeout = 300ms;
    auto result = http_perform(request);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result.value().status, 200);
  }
}

TEST_F(HttpTest, AnAnswerLimitEndsTheWaitAfterTheRequestWentOutAsSent) {
  server.route("POST", "/silent", server.stall());
  HttpRequest request;
  request.method = "POST";
  request.url = server.url("/silent");
  request.body = R"({"email":"b@example.test"})";
  // Kept far above the answer limit, so that a timeout after 400 ms can come from one of the two
  // only. The message checked below names that limit too.
  request.send_stall_timeout = 5s;
  request.answer_timeout = 400ms;
  const auto started = std::chrono::steady_clock::now();
  auto result = http_perform(request);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::Timeout);
  // Waiting for the head still counts as the request stage, but sent is true: the server may have
  // acted on the request, so repeating it is not the same as a first try.
  EXPECT_EQ(result.error().stages, (HttpStages{.timeout = true, .request = true, .sent = true}));
  EXPECT_NE(result.error().message.find("no answer came within 400 ms"), std::string::npos) << result.error().message;
  EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
}

// Once the head has come, the body has a limit of its own as a whole: a byte every 50 ms never stalls,
// yet the call ends at the limit, with the answer's status and as sent.
TEST_F(HttpTest, ABodyLimitEndsAnAnswerThatTricklesWhateverItsPace) {
  const std::string body(200, 'b');
  // Cuts at 1 to 199 make 200 pieces of one byte. At 50 ms apiece the whole body would take about
  // 10 seconds, so the 400 ms limit ends it after a few bytes.
  std::vector<std::size_t> every_byte;
  for (std::size_t at = 1; at < body.size(); ++at) every_byte.push_back(at);
  server.route("POST", "/trickle",
               server.pieces(FakeHttpServer::split_at(body, every_byte), "text/plain", false, 50ms));
  HttpRequest request;
  request.method = "POST";
  request.url = server.url("/trickle");
  request.body = "x";
  request.send_stall_timeout = 5s;
  request.body_timeout = 400ms;
  const auto started = std::chrono::steady_clock::now();
  auto result = http_perform(request);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::Timeout);
  // The head had already arrived, so the error keeps its status although the call failed.
  EXPECT_EQ(result.error().status, 200);
  EXPECT_EQ(result.error().stages, (HttpStages{.timeout = true, .body = true, .sent = true}));
  EXPECT_NE(result.error().message.find("the answer's body did not arrive whole within 400 ms"), std::string::npos)
      << result.error().message;
  // About half the time the full body would need, which proves that the call did not read to the
  // end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(HttpTest, StreamedRequestCollectsTheBodyOfAnErrorAnswer) {
  server.route("GET", "/stream", FakeHttpServer::respond(429, "slow down"));
  bool called = false;
  HttpRequest request;
  request.url = server.url("/stream");
  // Assigns and returns true in one step, so a single call would be remembered.
  request.on_body = [&](std::string_view) { return called = true; };
  auto response = http_perform(request);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 429);
  // An error answer is collected in the response instead of going to the callback. Code that
  // parses a stream thus never sees the text of an error, while the caller can still read it.
  EXPECT_EQ(response->body, "slow down");
  EXPECT_FALSE(called);
}

TEST_F(HttpTest, BodyCallbackCanStopReading) {
  // After its two chunks the server keeps the connection open, so the call can't end by reaching
  // the end of the body.
  server.route("GET", "/stream", server.sse_chunks({"data: 1\n\n", "data: 2\n\n"}, /*stall_after=*/true));
  HttpRequest request;
  request.url = server.url("/stream");
  // A bound for the failing case: if the callback's false were ignored, the call would end here as
  // an error instead of hanging. Stopping on request counts as success and keeps the status.
  request.timeout = 5s;
  request.on_body = [](std::string_view) { return false; };
  auto response = http_perform(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
}

TEST_F(HttpTest, AnAnswerWithinItsBudgetIsKeptAndOneByteMoreFails) {
  struct Case {
    std::string name;
    std::uint64_t length;
    bool announced;
    bool passes;
  };
  // An announced length can be judged from the header, a chunked body only by counting what
  // arrives, so both forms are tried on each side of the limit. Exactly 10 bytes still pass; 11
  // fail.
  const std::vector<Case> cases = {
      {"at the budget, announced", 10, true, true},
      {"at the budget, chunked", 10, false, true},
      {"one byte over, announced", 11, true, false},
      {"one byte over, chunked", 11, false, false},
  };
  for (const auto& c : cases) {
    // The position of the case in the vector gives each its own path, /sized/0 to /sized/3. This
    // needs c to be a reference into the vector; a copy would have an unrelated address.
    const std::string path = "/sized/" + std::to_string(&c - cases.data());
    server.route("GET", path, server.generated(200, {c.length, "ab"}, "application/json", c.announced));
    HttpRequest request;
    request.url = server.url(path);
    request.body_limit = 10;
    auto response = http_perform(request);
    if (c.passes) {
      ASSERT_TRUE(response) << c.name << ": " << response.error().message;
      EXPECT_EQ(response->body, "ababababab") << c.name;
    } else {
      ASSERT_FALSE(response) << c.name;
      EXPECT_EQ(response.error().kind, HttpErrorKind::TooLarge) << c.name;
      EXPECT_EQ(response.error().status, 200) << c.name;
      EXPECT_NE(response.error().message.find("10"), std::string::npos) << c.name << ": " << response.error().message;
    }
  }
}

TEST_F(HttpTest, TheBudgetLeavesStreamedBodiesAndHeadAnswersAlone) {
  // 100,000 bytes against a budget of 10: the budget is for bodies collected in memory, and a
  // streamed one isn't kept.
  server.route("*", "/big", server.generated(200, {100'000}, "application/octet-stream", true));
  std::size_t streamed = 0;
  HttpRequest request;
  request.url = server.url("/big");
  request.body_limit = 10;
  request.on_body = [&](std::string_view bytes) {
    streamed += bytes.size();
    return true;
  };
  ASSERT_TRUE(http_perform(request));
  EXPECT_EQ(streamed, 100'000u);

  HttpRequest head;
  head.method = "HEAD";
  head.url = server.url("/big");
  head.body_limit = 10;
  auto answer = http_perform(head);
  ASSERT_TRUE(answer) << answer.error().message;
  // A HEAD answer announces the length of a body that never follows. Judging it by that header
  // would refuse an answer that has nothing to collect.
  EXPECT_EQ(answer->headers.get("Content-Length"), "100000");
}

// Hostile answers, each from a server that never holds its body whole, read in a child process of its
// own whose peak memory is measured: every one fails with its own error, and the memory stays small.
TEST(HttpBudgets, HugeAnswersFailWithTheirErrorInBoundedMemory) {
  using Body = FakeHttpServer::GeneratedBody;
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // Lies below the smallest body in the table, 100 MiB, so holding any of these answers whole
  // would exceed it.
  constexpr std::size_t kPeakLimit = 64 * 1024 * 1024;
  struct Case {
    std::string name;
    int status;
    Body body;
    bool announced;
    // Checks the outcome; "" when it is the one expected.
    std::function<std::string(const Result<HttpResponse, HttpError>&)> check;
  };
  // Makes a check for one expected wording. The wording is copied into a string because the check
  // is called after this function has returned. The outcome is returned as text, not tested with
  // EXPECT, because it has to travel from the child process to the parent.
  auto too_large = [](std::string_view wording) {
    return [wording = std::string(wording)](const Result<HttpResponse, HttpError>& result) -> std::string {
      if (result) return "answered " + std::to_string(result->status) + " with " + std::to_string(result->body.size());
      if (result.error().kind != HttpErrorKind::TooLarge) return "failed otherwise: " + result.error().message;
      if (result.error().message.find(wording) == std::string::npos) return "said: " + result.error().message;
      return "";
    };
  };
  // The first two don't announce their length, so they are caught by counting. The third announces
  // 1024 MiB, which is 1073741824 bytes, and holds the body back, so only the header can give it
  // away. The error answer is not refused but cut short, which keeps its status available to the
  // caller.
  const std::vector<Case> cases = {
      {"500 MB answer", 200, Body{500 * kMiB, "x"}, false, too_large("longer than")},
      {"100 MB JSON array", 200, Body{100 * kMiB, "1,", "[", "1]"}, false, too_large("longer than")},
      {"declared oversize", 200, Body{.length = 1024 * kMiB, .unit = "x", .hold_body = true}, true,
       too_large("announces 1073741824 bytes")},
      {"300 MB error body", 500, Body{300 * kMiB, "e"}, true,
       [](const Result<HttpResponse, HttpError>& result) -> std::string {
         if (!result) return "failed: " + result.error().message;
         const HttpError error = status_error(*result, "http://127.0.0.1/");
         if (error.status != 500) return "status " + std::to_string(error.status);
         // Expects exactly the limit's worth of bytes, and the response has to say that it was
         // cut, so that a shortened text isn't taken for the full one.
         if (error.body != std::string(kErrorBodyLimit, 'e') || !result->body_cut)
           return "kept " + std::to_string(error.body.size()) + " bytes of the error body";
         return "";
       }},
  };
  for (const auto& c : cases) {
    const auto run = test::run_in_child([&]() -> std::string {
      // The server runs inside the measured child, so its own memory counts towards the peak as
      // well. That is why the bodies are generated as they are sent.
      FakeHttpServer server;
      server.route("GET", "/answer", server.generated(c.status, c.body, "application/json", c.announced));
      server.start();
      HttpRequest request;
      request.url = server.url("/answer");
      // Far longer than any of these takes: a call that waited for the held-back body would time out.
      request.timeout = 60s;
      return c.check(http_perform(request));
    });
    EXPECT_EQ(run.failure, "") << c.name;
    // A peak of zero would mean that nothing was measured, and it would pass the upper limit
    // unnoticed.
    EXPECT_GT(run.peak_bytes, 0u) << c.name;
    EXPECT_LT(run.peak_bytes, kPeakLimit) << c.name << ": peak " << run.peak_bytes / kMiB << " MiB";
  }
}

TEST_F(HttpTest, CancelAgainstStalledServerReturnsAtOnce) {
  server.route("GET", "/stall", server.stall());
  server.route("GET", "/stall-mid-stream", server.sse_chunks({"data: first\n\n"}, /*stall_after=*/true));
  for (const std::string path : {"/stall", "/stall-mid-stream"}) {
    // The wait below counts recorded requests. Without clearing, the second round would be
    // satisfied by the first round's request and could cancel too early.
    server.clear_requests();
    CancellationToken token;
    HttpRequest request;
    request.url = server.url(path);
    // The request's token shares its state with the local one, so cancelling the local one below
    // reaches a transfer that is already running on another thread.
    request.cancel = token;
    request.on_body = [](std::string_view) { return true; };
    auto pending = std::async(std::launch::async, [&] { return http_perform(request); });
    // Makes sure the request has reached the server. Otherwise this could turn into the case of a
    // token cancelled beforehand, which the next test covers.
    ASSERT_TRUE(server.wait_for_requests(1));
    std::this_thread::sleep_for(50ms); // let the transfer settle into waiting
    const auto cancelled_at = std::chrono::steady_clock::now();
    token.cancel();
    // The 2 seconds only keep a broken cancel from blocking here; the limit that counts is the 100
    // ms checked below.
    ASSERT_EQ(pending.wait_for(2s), std::future_status::ready) << path;
    const auto elapsed = std::chrono::steady_clock::now() - cancelled_at;
    auto result = pending.get();
    EXPECT_LT(elapsed, 100ms) << path;
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().kind, HttpErrorKind::Cancelled) << path;
  }
}

TEST_F(HttpTest, AlreadyCancelledTokenSendsNothing) {
  CancellationToken token;
  token.cancel();
  HttpRequest request;
  request.url = server.url("/x");
  request.cancel = token;
  auto result = http_perform(request);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::Cancelled);
  // The error alone would not tell a call that was never made from one that was broken off, so the
  // server's list is checked too.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpTest, RedirectsAreFollowedUnlessSwitchedOff) {
  server.route("GET", "/old", FakeHttpServer::redirect("/new"));
  server.route("GET", "/new", FakeHttpServer::respond(200, "arrived", "text/plain", {{"X-Final", "yes"}}));

  HttpRequest request;
  request.url = server.url("/old");
  auto followed = http_perform(request);
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "arrived");
  EXPECT_EQ(followed->headers.get("x-final"), "yes");
  EXPECT_FALSE(followed->headers.contains("Location")); // headers are the final answer's only
  EXPECT_EQ(server.requests().size(), 2u);

  server.clear_requests();
  // The same request is used again with only this switch changed. The 302 then comes back as an
  // ordinary response, and following its Location is up to the caller.
  request.follow_redirects = false;
  auto not_followed = http_perform(request);
  ASSERT_TRUE(not_followed);
  EXPECT_EQ(not_followed->status, 302);
  EXPECT_EQ(not_followed->headers.get("location"), "/new");
  EXPECT_EQ(server.requests().size(), 1u);
}

// A request may keep its redirects on its own scheme, host and port: a redirect elsewhere, at any hop,
// fails the call before anything is asked of its target, and the error names the target without its
// query.
TEST_F(HttpTest, ARedirectScopeKeepsRedirectsOnTheRequestsHostAndScheme) {
  // Reaches the same server on the same port under another name, so only the host differs. Host
  // names are compared as written, not by the address they lead to.
  const std::string other_host = "http://localhost:" + std::to_string(server.port());
  FakeHttpServer other_port;
  other_port.route("GET", "/new", FakeHttpServer::respond(200, "arrived"));
  other_port.start();
  server.route("GET", "/same", FakeHttpServer::redirect("/new"));
  server.route("GET", "/other", FakeHttpServer::redirect(other_host + "/new?token=secret"));
  // The first redirect stays on the host and is allowed; the second leaves it. A check of the
  // first hop alone would let this through.
  server.route("GET", "/hop", FakeHttpServer::redirect("/other"));
  server.route("GET", "/port", FakeHttpServer::redirect(other_port.url("/new")));
  server.route("GET", "/new", FakeHttpServer::respond(200, "arrived"));
  FakeHttpServer tls(test::test_ca().server);
  // Leads from https to http, the case where the scheme changes.
  tls.route("GET", "/down", FakeHttpServer::redirect(server.url("/new")));
  tls.route("GET", "/same", FakeHttpServer::redirect("/new"));
  tls.route("GET", "/new", FakeHttpServer::respond(200, "arrived"));
  tls.start();

  auto perform = [&](const std::string& url, RedirectScope scope) {
    HttpRequest request;
    request.url = url;
    request.redirect_scope = scope;
    request.ca_file = test::test_ca().ca_file;
    return http_perform(request);
  };
  // Without a scope, another host is followed.
  auto anywhere = perform(server.url("/other"), RedirectScope::Any);
  ASSERT_TRUE(anywhere) << anywhere.error().message;
  EXPECT_EQ(anywhere->body, "arrived");

  // Tried over http and https: a relative redirect on the same server has to stay allowed under
  // the scope.
  for (const auto& url : {server.url("/same"), tls.url("/same")}) {
    SCOPED_TRACE(url);
    auto same = perform(url, RedirectScope::SameHostAndScheme);
    ASSERT_TRUE(same) << same.error().message;
    EXPECT_EQ(same->body, "arrived");
  }

  // The permitted calls above did reach /new. Their records have to go before the check that none
  // of the refused ones did.
  server.clear_requests();
  const std::string stays_on = " (redirects stay on " + server.base_url() + ")";
  // Each pair is the URL asked for and the end of the expected message. For /hop the message names
  // the first URL as the request but the last redirect's target as the refused one. The target's
  // ?token=secret must be missing from the text.
  const std::pair<std::string, std::string> refused[] = {
      {server.url("/other"), other_host + "/new" + stays_on},
      {server.url("/hop"), other_host + "/new" + stays_on},
      {server.url("/port"), other_port.url("/new") + stays_on},
      {tls.url("/down"), server.url("/new") + " (redirects stay on " + tls.base_url() + ")"},
  };
  for (const auto& [url, text] : refused) {
    SCOPED_TRACE(url);
    auto result = perform(url, RedirectScope::SameHostAndScheme);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, HttpErrorKind::Other);
    EXPECT_EQ(result.error().message, "request to " + url + " failed: refused the redirect to " + text);
  }
  // /other and /hop may appear here, since they were asked legitimately; the target of a refused
  // redirect may not.
  for (const auto& request : server.requests()) EXPECT_NE(request.path, "/new");
  EXPECT_TRUE(other_port.requests().empty());
}

TEST_F(HttpTest, StatusErrorKeepsStatusBodyAndUrlWithoutQuery) {
  server.route("GET", "/missing", FakeHttpServer::respond(404, R"({"message":"no"})", "application/json"));
  HttpRequest request;
  request.url = server.url("/missing?apikey=secret-token");
  auto response = http_perform(request);
  ASSERT_TRUE(response);
  // A 404 is a completed transfer for http_perform. It becomes an error only here, with the query
  // removed from both the URL and the message.
  auto checked = require_success(*response, request.url);
  ASSERT_FALSE(checked);
  const HttpError& error = checked.error();
  EXPECT_EQ(error.kind, HttpErrorKind::Status);
  EXPECT_EQ(error.status, 404);
  EXPECT_EQ(error.body, R"({"message":"no"})");
  EXPECT_EQ(error.url, server.url("/missing"));
  EXPECT_EQ(error.message, "HTTP 404 from " + server.url("/missing"));

  HttpResponse fine;
  // 204 shows that success is not limited to 200.
  fine.status = 204;
  EXPECT_TRUE(require_success(fine, request.url));
}

TEST(HttpErrors, QueryNeverAppearsInAnErrorText) {
  const std::string secret = "code=secret-token&state=xyz";
  FakeHttpServer server;
  server.route("GET", "/stall", server.stall());
  server.route("GET", "/fail", FakeHttpServer::respond(500, "boom"));
  server.start();

  // Borrows a port from a server that is gone by the end of the block, which leaves an address
  // where a connection is refused.
  int closed_port = 0;
  {
    FakeHttpServer gone;
    gone.start();
    closed_port = gone.port();
  }

  struct Case {
    std::string name;
    std::string url;
    HttpErrorKind expected;
    std::chrono::milliseconds timeout{0};
  };
  // Each row fails at a different point, because each point writes its own error text. The tls row
  // speaks https to a plain HTTP port, so the handshake can't succeed. In the fragment row the
  // secret follows a #, which has to be cut off just like a query.
  const std::vector<Case> cases = {
      {"refused", "http://127.0.0.1:" + std::to_string(closed_port) + "/x?" + secret, HttpErrorKind::Connect},
      {"timeout", server.url("/stall?" + secret), HttpErrorKind::Timeout, 200ms},
      {"tls", "https://127.0.0.1:" + std::to_string(server.port()) + "/fail?" + secret, HttpErrorKind::Tls, 5s},
      {"status", server.url("/fail?" + secret), HttpErrorKind::Status},
      {"fragment", server.url("/fail#" + secret), HttpErrorKind::Status},
      {"bad header", server.url("/fail?" + secret), HttpErrorKind::Other},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.url = c.url;
    request.timeout = c.timeout;
    // A line break inside a value would start a new header line. Such a request is expected to
    // fail with kind Other.
    if (c.name == "bad header") request.headers.add("X-Bad", "a\r\nInjected: 1");
    auto result = http_perform(request);
    HttpError error;
    // Transport failures already come as an error, while a 500 is a response that status_error
    // turns into one. Both kinds of text go through the same checks.
    if (result) {
      error = status_error(*result, request.url);
    } else {
      error = result.error();
    }
    EXPECT_EQ(error.kind, c.expected) << c.name << ": " << error.message;
    EXPECT_EQ(error.message.find("secret-token"), std::string::npos) << c.name << ": " << error.message;
    EXPECT_EQ(error.url.find("secret-token"), std::string::npos) << c.name;
    // Removing the query must not go too far: the host has to stay, so that the text still says
    // where the request went.
    EXPECT_NE(error.message.find("127.0.0.1"), std::string::npos) << c.name << ": " << error.message;
  }
}

TEST(HttpErrors, AFailedTransferNamesItsStagesAndTheSystemsErrorNumber) {
  FakeHttpServer server;
  server.route("GET", "/stall", server.stall());
  FakeHttpServer::GeneratedBody held;
  held.length = 1000;
  // The head goes out with its announced 1000 bytes, but the body does not follow. This separates
  // a timeout in the body from one before the head.
  held.hold_body = true;
  server.route("GET", "/held", server.generated(200, held, "text/plain", true));
  server.start();
  int closed_port = 0;
  {
    FakeHttpServer gone;
    gone.start();
    closed_port = gone.port();
  }

  struct Case {
    std::string name;
    std::string url;
    HttpStages stages;
    int os_error = 0;
    long status = 0;
  };
  // The stages follow how far the transfer came: refused and failed TLS end in connect with
  // nothing sent, a missing head in request, a missing body in body. Only the held body has a
  // status, since its head did arrive. The TLS row fails after the TCP connection was made, yet
  // still counts as connect.
  const std::vector<Case> cases = {
      {"refused", "http://127.0.0.1:" + std::to_string(closed_port) + "/x?k=secret", {.connect = true}, ECONNREFUSED},
      {"no head in time", server.url("/stall?k=secret"), {.timeout = true, .request = true, .sent = true}},
      {"body held back", server.url("/held?k=secret"), {.timeout = true, .body = true, .sent = true}, 0, 200},
      {"tls with a plain server", "https://127.0.0.1:" + std::to_string(server.port()) + "/x", {.connect = true}},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.url = c.url;
    // Short only where the case is about the time limit: a refusal or a plain server's answer to a TLS
    // hello ends the transfer by itself, and on a busy machine that answer has come after 300 ms.
    request.timeout = c.stages.timeout ? 300ms : 60s;
    auto result = http_perform(request);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().stages, c.stages) << c.name << ": " << result.error().message;
    // Zero in the table means that the case makes no claim about the system's number, not that the
    // number must be zero.
    if (c.os_error != 0) {
      EXPECT_EQ(result.error().os_error, c.os_error) << c.name;
    }
    EXPECT_EQ(result.error().status, c.status) << c.name;
    // The cause is filled in for every failure here, and it must leave out the query just as the
    // message does.
    EXPECT_FALSE(result.error().cause.empty()) << c.name;
    EXPECT_EQ(result.error().cause.find("secret"), std::string::npos) << c.name;
  }
}

} // namespace
} // namespace corvella
