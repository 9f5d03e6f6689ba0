/*
 * Runs the chat feed against a local TLS WebSocket server and compares what each side saw: the
 * frames the server read, the status and change events the recorder took, and the log text. The
 * fixture's setup() builds the feed's callbacks over fixture members, so a test first sets the
 * timings and the connection handler, then starts the server, and then builds and starts the feed.
 * The feed works in the background, so its results are polled for with a time limit instead of
 * being read straight after a call. The plain tests at the end check certificate trust, address
 * parsing, the endpoint, the back-off and the commands without the fixture.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "commands/realtime_commands.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_http_server.hpp"
#include "fakes/fake_phoenix_channel.hpp"
#include "fakes/fake_websocket_server.hpp"
#include "realtime/chat_feed.hpp"
#include "support/event_recorder.hpp"
#include "support/log_capture.hpp"
#include "support/wait.hpp"

namespace corvella::realtime {
namespace {

using namespace std::chrono_literals;
using testing::FakeWebSocketServer;
using testing::FakeWebSocketSession;
using testing::TlsIdentity;

const std::string kAnonKey = "anon-key-never-logged";

// The generation claim tells tokens apart: 0 is the stored one, 1 and up come from renewals. Tests
// build the token anew to compare it with the one sent, so equal claims must give equal text. The
// sub claim is the user id that shows up in the join's filter.
std::string token_for(int generation) {
  return testing::FakeBackend::make_jwt({{"sub", "user-1"}, {"generation", generation}});
}

// The chat feed's channel, served as the realtime service would.
FakeWebSocketServer::SessionHandler phoenix(std::string join_status = "ok",
                                            std::function<void(FakeWebSocketSession&)> after_join = {}) {
  return testing::phoenix_channel({.topic = "realtime:postgres_changes",
                                   .join_status = std::move(join_status),
                                   .after_join = std::move(after_join)});
}

// Serves both as a whole connection handler, which ends the connection before any join succeeds,
// and as the after_join step of phoenix(), which ends it just after a good one.
constexpr auto drop = testing::drop_connection;

// The callbacks from setup() capture the fixture, and start() is given a pointer to events, so a
// feed must not outlive these members. The tests keep the feed as a local of the test body, which
// is destroyed before them.
class ChatFeedTest : public ::testing::Test {
 protected:
  // The certificate has to match the host name that setup() dials and the authority it trusts;
  // otherwise every connection would end in the handshake.
  void SetUp() override { server.use_tls(TlsIdentity::fixture("localhost")); }

  // Copies the timings as they are at the time of the call, so a test must change them before
  // calling this; a later change does not reach the feed.
  FeedSetup setup() {
    FeedSetup out;
    // The port is read when the feed asks for its endpoint, not when setup() runs.
    out.endpoint = [this] {
      FeedEndpoint endpoint;
      endpoint.address = {"localhost", static_cast<std::uint16_t>(server.port()), "/realtime/v1/websocket",
                          "apikey=" + kAnonKey + "&vsn=1.0.0"};
      endpoint.trust.ca_file = TlsIdentity::ca_file();
      return endpoint;
    };
    out.timings = timings;
    out.tokens.stored = [] { return AppResult<std::optional<std::string>>(std::optional<std::string>(token_for(0))); };
    // Counts up before making the token, so the first renewal yields generation 1 and the counter
    // equals the number of renewals so far.
    out.tokens.renew = [this]() -> AppResult<std::string> { return token_for(++renewals); };
    // Names the token's own user as the owner of any session, at once, so a message change counts
    // as this user's without a backend.
    out.lookups.session_owner = [](const std::string&) -> AppResult<std::optional<std::string>> {
      return std::optional<std::string>("user-1");
    };
    return out;
  }

  // The statuses in the order they were recorded, from the start of the test and across all
  // connections.
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& payload : events.payloads("realtime-status")) out.push_back(payload.get<std::string>());
    return out;
  }
  std::size_t count(const std::string& status) const { return std::ranges::count(statuses(), status); }
  // Counts from the start of the test, not from this call: waiting for a second "connected" needs
  // times = 2. More than the wanted number also passes, and false means the limit ran out.
  bool wait_for_status(const std::string& status, std::size_t times = 1, std::chrono::milliseconds limit = 10s) {
    return test::eventually([&] { return count(status) >= times; }, limit);
  }
  // The text frames the feed sent, parsed.
  std::vector<Json> sent() const {
    // Covers every connection in turn, not just the latest. Json::parse throws on a frame that is
    // not JSON, which fails the test.
    std::vector<Json> out;
    for (const auto& message : server.received()) out.push_back(Json::parse(message.data));
    return out;
  }

  // The heartbeat and renewal are long enough to stay out of a test that does not shorten them,
  // while the back-off is short so that ten failed attempts pass quickly: 5, 10, 20 and then 20 ms
  // each.
  FeedTimings timings{.heartbeat = 10s,
                      .renewal = 1h,
                      .shutdown_poll = 20ms,
                      .first_backoff = 5ms,
                      .max_backoff = 20ms,
                      .connect_timeout = 5s};
  FakeWebSocketServer server;
  test::EventRecorder events;
  // Atomic because the feed raises it from its own task while the test reads it.
  std::atomic<int> renewals{0};
};

TEST_F(ChatFeedTest, JoinsWithRefZeroBeatsWithTheNextRefsAndLeavesOnStop) {
  timings.heartbeat = 40ms;
  server.on_connection(phoenix());
  server.start();
  test::LogCapture log;
  ChatFeed feed(setup());
  ASSERT_TRUE(feed.start(&events));
  EXPECT_TRUE(feed.is_subscribed());
  // Three frames are the join and two heartbeats, the least needed to see the reference count up
  // from 0 to 2.
  ASSERT_TRUE(test::eventually([&] { return server.received().size() >= 3; }));
  feed.stop();
  EXPECT_FALSE(feed.is_subscribed());
  ASSERT_TRUE(wait_for_status("disconnected"));
  ASSERT_TRUE(test::eventually([&] { return feed.running_tasks() == 0; }));
  // The fake server records what it reads on its own thread, possibly after the feed reported its end.
  ASSERT_TRUE(test::eventually([&] { return server.received().back().data.find("phx_leave") != std::string::npos; }));

  const auto frames = server.received();
  // Compared as text, so the key order counts too. The user filter stands on chat_sessions alone;
  // the other two tables are joined without one.
  EXPECT_EQ(frames[0].data,
            R"({"topic":"realtime:postgres_changes","event":"phx_join","payload":{"access_token":")" + token_for(0) +
                R"(","config":{"postgres_changes":[{"event":"*","filter":"user_id=eq.user-1","schema":"api",)"
                R"("table":"chat_sessions"},{"event":"*","schema":"api","table":"chat_messages"},)"
                R"({"event":"*","schema":"api","table":"notes"}]}},"ref":"0"})");
  EXPECT_EQ(frames[1].data, R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"1"})");
  EXPECT_EQ(frames[2].data, R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"2"})");
  const Json leave = Json::parse(frames.back().data);
  EXPECT_EQ(leave["event"], "phx_leave");
  EXPECT_EQ(leave["topic"], "realtime:postgres_changes");
  // References rise by one per frame from 0, so on a single connection a frame's reference is its
  // index: with five frames in all, the leave carries "4".
  EXPECT_EQ(leave["ref"], std::to_string(frames.size() - 1));
  EXPECT_EQ(statuses(), (std::vector<std::string>{"connecting", "connected", "disconnected"}));

  ASSERT_EQ(server.connections().size(), 1u);
  // The server must get the key in the query, while the log line checked next shows the same
  // address without its query. The last two checks make sure that neither the key nor the token
  // got into the log by another way.
  EXPECT_EQ(server.connections()[0].target, "/realtime/v1/websocket?apikey=" + kAnonKey + "&vsn=1.0.0");
  EXPECT_NE(log.text().find("[REALTIME] Connecting to wss://localhost:" + std::to_string(server.port()) +
                            "/realtime/v1/websocket\n"),
            std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("[REALTIME] WebSocket upgrade response: 101"), std::string::npos);
  EXPECT_EQ(log.text().find(kAnonKey), std::string::npos);
  EXPECT_EQ(log.text().find(token_for(0)), std::string::npos);
}

TEST_F(ChatFeedTest, ADroppedServerIsRetriedWithGrowingWaitsUntilTheTenthFailure) {
  // These keep the 1 to 30 ratio of a back-off from 1 s to 30 s at a fiftieth of its length. The
  // waits are 20, 40, 80, 160 and 320 ms, then 600 ms four times because 640 is over the cap:
  // about 3 s together, well inside the 20 s limit below.
  timings.first_backoff = 20ms;
  timings.max_backoff = 600ms;
  server.on_connection(drop);
  server.start();
  ChatFeed feed(setup());
  ASSERT_TRUE(feed.start(&events));
  ASSERT_TRUE(wait_for_status("failed", 1, 20s));
  ASSERT_TRUE(test::eventually([&] { return feed.running_tasks() == 0; }));

  std::vector<std::string> expected = {"connecting"};
  // Nine retries after the first attempt make ten "connecting" in all. The tenth failure ends in
  // "failed" with no further "reconnecting".
  for (int i = 0; i < 9; ++i) expected.insert(expected.end(), {"reconnecting", "connecting"});
  expected.push_back("failed");
  EXPECT_EQ(statuses(), expected);
  EXPECT_EQ(renewals, 9) << "the token is renewed before every reconnect";
  EXPECT_TRUE(feed.is_subscribed()) << "a feed that gave up stays started until it is stopped";

  // The waits before attempts 2..10: 1, 2, 4, 8, 16, 30, 30, 30, 30 units of 20 ms.
  const auto connections = server.connections();
  ASSERT_EQ(connections.size(), 10u);
  const std::vector<int> units = {1, 2, 4, 8, 16, 30, 30, 30, 30};
  // Only a lower bound is checked, since a busy machine can stretch a wait but must never shorten
  // it.
  for (std::size_t i = 0; i + 1 < connections.size(); ++i)
    EXPECT_GE(connections[i + 1].at - connections[i].at, units[i] * 20ms) << "before attempt " << i + 2;
}

TEST_F(ChatFeedTest, AJoinedConnectionForgetsTheFailuresBeforeIt) {
  std::atomic<int> connection{0};
  server.on_connection([&](FakeWebSocketSession& session) {
    // The fourth connection joins and is then dropped, and that drop is itself the first of the
    // ten new failures. The attempts therefore end at 3 + 1 + 9 = 13; without the reset they would
    // stop at ten.
    if (++connection == 4) return phoenix("ok", drop)(session);
    drop(session);
  });
  server.start();
  ChatFeed feed(setup());
  ASSERT_TRUE(feed.start(&events));
  ASSERT_TRUE(wait_for_status("failed", 1, 20s));
  // Three failures, a good join, then ten failures counted afresh.
  EXPECT_EQ(server.connections().size(), 13u);
  EXPECT_EQ(count("connected"), 1u);
}

TEST_F(ChatFeedTest, TheRenewalEndRenewsTheTokenAndReconnectsAtOnce) {
  timings.renewal = 300ms;
  timings.first_backoff = 10s; // a back-off would show as a stall
  server.on_connection(phoenix());
  server.start();
  ChatFeed feed(setup());
  ASSERT_TRUE(feed.start(&events));
  // The wait gives up after 10 s by default, as long as the first back-off set above, so a
  // reconnect that went through the back-off would not make it in time.
  ASSERT_TRUE(wait_for_status("connected", 2));
  feed.stop();
  ASSERT_TRUE(wait_for_status("disconnected"));

  // Only the first four are compared, because another renewal can fall due before the stop takes
  // effect.
  const auto seen = statuses();
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4),
            (std::vector<std::string>{"connecting", "connected", "connecting", "connected"}));
  EXPECT_EQ(count("reconnecting"), 0u);
  EXPECT_GE(renewals, 1);
  std::vector<Json> joins;
  for (const auto& frame : sent())
    if (frame["event"] == "phx_join") joins.push_back(frame);
  ASSERT_GE(joins.size(), 2u);
  // The first join carries the stored token and the second the renewed one, which shows that the
  // renewal came before the reconnect.
  EXPECT_EQ(joins[0]["payload"]["access_token"], token_for(0));
  EXPECT_EQ(joins[1]["payload"]["access_token"], token_for(1));
  EXPECT_NE(joins[1]["ref"], "0") << "references continue across connections";
}

TEST_F(ChatFeedTest, ARefusedJoinEndsTheConnectionAsAFailedAttempt) {
  server.on_connection(phoenix("error"));
  server.start();
  ChatFeed feed(setup());
  ASSERT_TRUE(feed.start(&events));
  // A second connection means that the refusal was handled and the retry begun, so the first three
  // statuses are already recorded.
  ASSERT_TRUE(test::eventually([&] { return server.connections().size() >= 2; }));
  feed.stop();
  ASSERT_TRUE(wait_for_status("disconnected"));
  const auto seen = statuses();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 3),
            (std::vector<std::string>{"connecting", "reconnecting", "connecting"}));
  EXPECT_EQ(count("connected"), 0u);
}

TEST_F(ChatFeedTest, BadFramesAreLoggedAndTheFeedGoesOnUntilTheServerGoesMidFrame) {
  // The frames come on the first connection only: the feed may reconnect before it is stopped, and the
  // change must be counted once.
  std::atomic<int> connection{0};
  // The bad frames go out ahead of the good change on the same connection. Since later connections
  // never send it, its arrival proves that none of the bad frames ended the connection.
  const auto frames = phoenix("ok", [](FakeWebSocketSession& session) {
    session.send_text("not json");
    session.send_text(R"({"topic":"t","event":"a","event":"b","payload":{}})");
    session.send_text(R"({"topic":"t","event":"presence_diff","payload":{}})");
    // The length is given because the first byte is zero: built from the bare literal, the string
    // would be empty and the log could not report 2 bytes.
    session.send_binary(std::string("\x00\x01", 2));
    session.send_text(
        R"({"topic":"t","event":"postgres_changes","payload":{"data":{"type":"INSERT","table":"chat_messages",)"
        R"("schema":"api","record":{"id":"m1","session_id":"s1"}}},"ref":null})");
    // A text frame announcing five bytes, of which two arrive.
    session.send_raw_and_drop(std::string("\x81\x05he", 4));
  });
  server.on_connection([&](FakeWebSocketSession& session) {
    if (++connection == 1) return frames(session);
    phoenix()(session);
  });
  server.start();
  test::LogCapture log;
  ChatFeed feed(setup());
  ASSERT_TRUE(feed.start(&events));
  ASSERT_TRUE(wait_for_status("reconnecting"));
  // The change reaches the page from the feed's worker, after its frame was read.
  ASSERT_TRUE(test::eventually([&] { return !events.payloads("message-inserted").empty(); }));
  feed.stop();
  ASSERT_TRUE(wait_for_status("disconnected"));

  // One event in total: neither the unreadable frames nor the presence_diff reach the page as a
  // message.
  EXPECT_EQ(events.payloads("message-inserted"), (std::vector<OrderedJson>{{{"id", "m1"}, {"session_id", "s1"}}}));
  const std::string text = log.text();
  EXPECT_NE(text.find("[REALTIME] Error handling message: Realtime connection error: Failed to parse message"),
            std::string::npos);
  EXPECT_NE(text.find("repeated key"), std::string::npos);
  EXPECT_NE(text.find("[REALTIME] Ignored a binary frame of 2 bytes"), std::string::npos);
  EXPECT_NE(text.find("[REALTIME] Connection error: Realtime connection error:"), std::string::npos);
}

TEST_F(ChatFeedTest, AStopIsSeenAmidAFloodOfFrames) {
  timings.shutdown_poll = 30s; // only a look at every frame can see the stop in time
  server.on_connection(phoenix("ok", [](FakeWebSocketSession& session) {
    // Sends without a pause so that the feed always has a frame to read, and looks for the feed's
    // own frames in between. Returning at phx_leave keeps the leave the last frame read, which the
    // final check relies on.
    while (!session.stopping() && !session.closed()) {
      if (!session.send_text(R"({"topic":"t","event":"presence_diff","payload":{},"ref":null})")) return;
      if (auto message = session.receive(1ms); message && message->data.find("phx_leave") != std::string::npos) return;
    }
  }));
  server.start();
  ChatFeed feed(setup());
  ASSERT_TRUE(feed.start(&events));
  ASSERT_TRUE(wait_for_status("connected"));
  // The 5 s limit lies far below the 30 s poll, so a feed that noticed the stop only at its poll
  // would fail here.
  const auto stopped_at = std::chrono::steady_clock::now();
  feed.stop();
  ASSERT_TRUE(wait_for_status("disconnected", 1, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 5s);
  // The fake server records what it reads on its own thread, possibly after the feed reported its end.
  EXPECT_TRUE(test::eventually([&] {
    const auto frames = sent();
    return !frames.empty() && frames.back()["event"] == "phx_leave";
  })) << "the last frame the server read: "
      << sent().back();
}

// A change whose audience lookup hangs: the feed goes on beating on time while the lookup waits, and
// when the lookup runs out of time the page is told to read that chat again; nothing is shown of it.
TEST_F(ChatFeedTest, AHangingAudienceLookupLeavesTheHeartbeatOnTimeAndThePageReadsAgain) {
  timings.heartbeat = 40ms;
  testing::FakeHttpServer backend;
  // The request is taken but left waiting, so the lookup can end only through its own time limit.
  backend.route("GET", "/rest/v1/chat_sessions", backend.stall());
  backend.start();
  const std::string change =
      R"({"topic":"realtime:postgres_changes","event":"postgres_changes","payload":{"data":{"type":"INSERT",)"
      R"("table":"chat_messages","schema":"api","record":{"id":"m1","session_id":"s-elsewhere"}},"ids":[1]},)"
      R"("ref":null})";
  server.on_connection(phoenix("ok", [change](FakeWebSocketSession& session) {
    session.send_text(change);
    phoenix()(session); // heartbeats from here on
  }));
  server.start();

  FeedSetup with_backend = setup();
  SignedInAccess access;
  access.authenticated_client = [&backend]() -> AppResult<supabase::SupabaseClient> {
    return supabase::SupabaseClient(backend.base_url(), "anon", backend.base_url()).with_access_token(token_for(0));
  };
  // Replaces the fixture's instant answer with a lookup over HTTP that is given 1500 ms.
  with_backend.lookups = backend_lookups(access, 1500ms);
  ChatFeed feed(std::move(with_backend));
  ASSERT_TRUE(feed.start(&events));
  ASSERT_TRUE(test::eventually([&] { return !backend.requests().empty(); })); // the lookup waits now

  auto heartbeats = [&] {
    return std::ranges::count_if(sent(), [](const Json& frame) { return frame["event"] == "heartbeat"; });
  };
  // Five more beats at 40 ms take about 200 ms, well within the lookup's 1500 ms. They can arrive
  // in that time only if the lookup does not hold up the connection, and the resync must still be
  // missing afterwards.
  const auto before = heartbeats();
  ASSERT_TRUE(test::eventually([&] { return heartbeats() >= before + 5; }, 5s));
  EXPECT_TRUE(events.payloads("realtime-resync").empty()) << "the lookup was still waiting";

  ASSERT_TRUE(test::eventually([&] { return !events.payloads("realtime-resync").empty(); }, 20s));
  // The resync names the table and the session but not the row: the id m1 must not reach a page
  // whose right to see it was never settled.
  EXPECT_EQ(to_json_text(events.payloads("realtime-resync").at(0)),
            R"({"table":"chat_messages","session_id":"s-elsewhere"})");
  EXPECT_TRUE(events.payloads("message-inserted").empty());
  feed.stop();
  ASSERT_TRUE(wait_for_status("disconnected"));
}

TEST_F(ChatFeedTest, TwentyOverlappingStartsLeaveOneTaskAndOneStopEndsIt) {
  server.on_connection(phoenix());
  server.start();
  ChatFeed feed(setup());
  // Holds every thread until the twentieth has arrived, so that the starts really overlap instead
  // of running one after another.
  std::latch go(20);
  std::vector<std::thread> starters;
  std::atomic<int> started{0};
  for (int i = 0; i < 20; ++i)
    starters.emplace_back([&] {
      go.arrive_and_wait();
      if (feed.start(&events)) ++started;
    });
  for (auto& starter : starters) starter.join();
  EXPECT_EQ(started, 20);
  // Each start succeeds and takes the place of the task before it, so one is left however the
  // threads interleave.
  EXPECT_EQ(feed.running_tasks(), 1u);
  feed.stop();
  EXPECT_FALSE(feed.is_subscribed());
  ASSERT_TRUE(test::eventually([&] { return feed.running_tasks() == 0; }));
  // Nineteen come from tasks displaced by a later start and one from the stop. The wait for zero
  // running tasks comes first, so that none is still on its way.
  EXPECT_EQ(count("disconnected"), 20u) << "every task that was started ended";
}

TEST_F(ChatFeedTest, ACertificateForAnotherHostIsRefused) {
  FakeWebSocketServer wrong;
  wrong.use_tls(TlsIdentity::fixture("wrong-name"));
  wrong.on_connection(phoenix());
  wrong.start();
  FeedSetup feed_setup = setup();
  // Points the feed at the second server but keeps the same host name and trusted authority, so
  // the certificate served is what differs from the other tests.
  feed_setup.endpoint = [&] {
    FeedEndpoint endpoint;
    endpoint.address = {"localhost", static_cast<std::uint16_t>(wrong.port()), "/realtime/v1/websocket", ""};
    endpoint.trust.ca_file = TlsIdentity::ca_file();
    return endpoint;
  };
  test::LogCapture log;
  ChatFeed feed(feed_setup);
  ASSERT_TRUE(feed.start(&events));
  // A refused certificate is handled like any failed attempt: the feed backs off and tries again
  // until it is stopped.
  ASSERT_TRUE(wait_for_status("reconnecting"));
  feed.stop();
  ASSERT_TRUE(wait_for_status("disconnected"));
  EXPECT_TRUE(wrong.connections().empty());
  EXPECT_NE(log.text().find("[REALTIME] WebSocket connection FAILED: TLS handshake: certificate verify failed"),
            std::string::npos)
      << log.text();
}

TEST(WebSocketClient, TrustsOnlyAuthoritiesThatVouchForTheHostName) {
  // Without a ca_file the system's own store decides. The host is the name or address dialled,
  // which the certificate must cover.
  struct Case {
    std::string identity;
    std::optional<std::string> ca_file;
    std::string host;
    bool connects;
  };
  const std::vector<Case> cases = {
      {"localhost", TlsIdentity::ca_file(), "localhost", true},
      {"localhost", TlsIdentity::ca_file(), "127.0.0.1", true}, // the address is checked as an address
      {"wrong-name", TlsIdentity::ca_file(), "localhost", false},
      {"localhost", std::nullopt, "localhost", false}, // the system's store does not know the test CA
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identity + " " + c.host);
    FakeWebSocketServer server;
    server.use_tls(TlsIdentity::fixture(c.identity));
    server.on_connection([](FakeWebSocketSession& session) {
      if (auto message = session.receive()) session.send_text("echo:" + message->data);
    });
    server.start();
    WebSocketOptions options;
    options.trust.ca_file = c.ca_file;
    options.connect_timeout = 5s;
    auto client = WebSocketClient::connect({c.host, static_cast<std::uint16_t>(server.port()), "/ws", "a=1"}, options);
    ASSERT_EQ(client.has_value(), c.connects) << (client ? "" : client.error().message);
    if (!c.connects) {
      // Refusals must be reported as a failure to connect, so that no client exists through which
      // anything could be sent.
      EXPECT_EQ(client.error().kind, WebSocketError::Kind::Connect);
      EXPECT_NE(client.error().message.find("certificate verify failed"), std::string::npos);
      continue;
    }
    ASSERT_TRUE((*client)->send_text("hi"));
    std::optional<WebSocketFrame> frame;
    ASSERT_TRUE(test::eventually([&] {
      // The answer has two layers: the outer one fails on a connection error, and the inner one is
      // empty when no frame came within 20 ms. Only a frame in both ends the polling.
      auto received = (*client)->receive(20ms);
      if (received && *received) frame = **received;
      return frame.has_value();
    }));
    EXPECT_EQ(frame->data, "echo:hi");
    EXPECT_EQ(server.connections()[0].target, "/ws?a=1");
  }
}

TEST(WebSocketAddress, ParsesSecureAddressesAndPlainOnesToThisMachine) {
  auto address = WebSocketAddress::parse("wss://abc.supabase.co/realtime/v1/websocket?apikey=k&vsn=1.0.0");
  ASSERT_TRUE(address);
  EXPECT_EQ(address->host, "abc.supabase.co");
  EXPECT_EQ(address->port, 443);
  // The default port 443 is left out of the text, while another port such as 8443 stays, and a
  // missing path becomes "/".
  EXPECT_EQ(address->without_query(), "wss://abc.supabase.co/realtime/v1/websocket");
  EXPECT_EQ(address->target(), "/realtime/v1/websocket?apikey=k&vsn=1.0.0");
  EXPECT_EQ(WebSocketAddress::parse("wss://localhost:8443")->without_query(), "wss://localhost:8443/");
  for (const char* bad : {"ws://a/b", "https://a", "wss://", "wss://a:0/", "wss://a:99999/", "wss://u@a/",
                          "ws://128.0.0.1/", "ws://[::2]/", "ws://localhost:/"})
    EXPECT_FALSE(WebSocketAddress::parse(bad)) << bad;
  // Plain text only where nothing crosses a network.
  for (const auto& [url, host, port] :
       std::vector<std::tuple<std::string, std::string, int>>{{"ws://localhost/r", "localhost", 80},
                                                              {"ws://127.1.2.3:9/r", "127.1.2.3", 9},
                                                              {"ws://[::1]:8/r", "::1", 8}}) {
    // The host of an IPv6 address is kept without its brackets, yet without_query() must put them
    // back to give the same text again.
    const auto plain = WebSocketAddress::parse(url);
    ASSERT_TRUE(plain) << url;
    EXPECT_FALSE(plain->tls);
    EXPECT_EQ(plain->host, host);
    EXPECT_EQ(plain->port, port);
    EXPECT_EQ(plain->without_query(), url);
  }
}

TEST(FeedEndpoint, IsTheProjectsRealtimeHostWithTheKeyInTheQuery) {
  Environment environment;
  environment.project = "abcdefghijklmnopqrst";
  environment.anon_key = "key";
  const FeedEndpoint endpoint = FeedEndpoint::of(environment);
  EXPECT_EQ(endpoint.address.without_query(), "wss://abcdefghijklmnopqrst.supabase.co/realtime/v1/websocket");
  EXPECT_EQ(endpoint.address.query, "apikey=key&vsn=1.0.0");
  // No authority of its own is set, so the system's store is used.
  EXPECT_FALSE(endpoint.trust.ca_file);
}

TEST(Backoff, WaitsOneTwoFourEightSixteenThenThirtySeconds) {
  Backoff backoff(1s, 30s);
  std::vector<long> waits;
  for (int i = 0; i < 9; ++i) {
    // Reading the delay does not change it; only grow() does. From 16 s it would double to 32 s
    // and is held at 30 s, until reset() goes back to the first wait.
    waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(backoff.delay()).count());
    backoff.grow();
  }
  EXPECT_EQ(waits, (std::vector<long>{1, 2, 4, 8, 16, 30, 30, 30, 30}));
  backoff.reset();
  EXPECT_EQ(backoff.delay(), 1s);
}

TEST(RealtimeCommands, StartStopAndQueryTheFeed) {
  struct Case {
    std::optional<std::string> stored;
    std::string start_answer;
    bool subscribed_after_start;
  };
  // The first two cases are refused because of the stored token alone and leave the feed
  // unsubscribed. The third answers null although no connection can succeed, since starting does
  // not wait for one.
  const std::vector<Case> cases = {
      {std::nullopt, R"("{\"code\":\"UNAUTHORIZED\",\"message\":\"Unauthorized - please sign in\",\"details\":null}")",
       false},
      {"not-a-token",
       R"("{\"code\":\"AUTH_ERROR\",\"message\":\"Authentication error: Invalid JWT format\",\"details\":null}")",
       false},
      {token_for(0), "null", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start_answer);
    FeedSetup setup;
    setup.endpoint = [] {
      FeedEndpoint endpoint;
      endpoint.address = {"localhost", 9, "/", ""}; // nobody listens: the feed just keeps trying
      return endpoint;
    };
    setup.timings.first_backoff = 5ms;
    setup.timings.max_backoff = 5ms;
    setup.tokens.stored = [&] { return AppResult<std::optional<std::string>>(c.stored); };
    setup.tokens.renew = [] { return AppResult<std::string>(fail(AppError::unauthorized())); };
    const auto commands = commands::make_realtime_commands(std::make_shared<ChatFeed>(setup));
    test::EventRecorder events;
    const commands::CommandContext context{"start_realtime_subscription", "main", nullptr, &events};
    const commands::ArgReader args("start_realtime_subscription", Json::object());
    // Writes a success and an error alike as JSON text. The error value is a string that itself
    // holds JSON, hence the escaped quotes in the expected answers.
    const auto answer_text = [](const commands::CommandAnswer& answer) {
      return answer ? to_json_text(*answer) : to_json_text(answer.error().value);
    };
    EXPECT_EQ(answer_text(commands.start(context, args)), c.start_answer);
    EXPECT_EQ(answer_text(commands.is_subscribed(context, args)), c.subscribed_after_start ? "true" : "false");
    // Runs after the refused starts as well, so stopping a feed that never started must also
    // answer null.
    EXPECT_EQ(answer_text(commands.stop(context, args)), "null");
    EXPECT_EQ(answer_text(commands.is_subscribed(context, args)), "false");
  }
}

} // namespace
} // namespace corvella::realtime
