/*
 * Runs the knowledge feed against a fake realtime server over TLS on localhost and follows it from
 * subscribing to its end. The feed takes its address, timings and token from the fixture's setup,
 * joins its channel, and turns incoming frames into status and document events, which a recorder
 * collects. As the feed works in the background, the tests poll for a status or a frame before
 * they compare whole sequences. The order of preparation matters: timings are changed before the
 * setup is built, and the server is given its handler and started before the feed.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "commands/knowledge_realtime_commands.hpp"
#include "fakes/fake_phoenix_channel.hpp"
#include "fakes/fake_websocket_server.hpp"
#include "knowledge/document_changes.hpp"
#include "knowledge/knowledge_feed.hpp"
#include "support/event_recorder.hpp"
#include "support/log_capture.hpp"
#include "support/wait.hpp"

namespace corvella::knowledge {
namespace {

using namespace std::chrono_literals;
using testing::FakeWebSocketServer;
using testing::FakeWebSocketSession;
using testing::TlsIdentity;

// The two organisations differ in letter case as well. Both are accepted, and the second one shows
// that the id enters the filter with its capitals kept.
const std::string kOrgA = "2b7c1f4e-9d3a-4c55-8f1e-0a1b2c3d4e5f";
const std::string kOrgB = "7F3E2D1C-0B9A-4876-A5B4-C3D2E1F00112";

// Pushes from the server pass a null reference, whereas a reply carries the reference of the frame
// it answers.
std::string frame(const std::string& topic, const std::string& event, const Json& payload, const Json& ref) {
  return testing::phoenix_frame(topic, event, payload, ref);
}

// The knowledge channel, served as the realtime service would; a refused join says "not allowed".
FakeWebSocketServer::SessionHandler phoenix(std::string join_status = "ok",
                                            std::function<void(FakeWebSocketSession&)> after_join = {},
                                            std::function<void(FakeWebSocketSession&)> before_join_reply = {}) {
  // Designated initialisers must follow the order in which the struct declares its fields, so a
  // new one cannot simply be added at the end.
  return testing::phoenix_channel({.topic = std::string(kKnowledgeTopic),
                                   .join_status = std::move(join_status),
                                   .join_response = {{"reason", "not allowed"}},
                                   .before_join_reply = std::move(before_join_reply),
                                   .after_join = std::move(after_join)});
}

constexpr auto drop = testing::drop_connection;

// The server, the recorder and the token state belong to the fixture, while each feed is created
// inside a test. The feed is therefore destroyed before the objects that it reaches through
// pointers and captured references.
class KnowledgeFeedTest : public ::testing::Test {
 protected:
  // Gives the server its certificate before a test starts it. The name "localhost" has to agree
  // with the host in the endpoint below.
  void SetUp() override { server.use_tls(TlsIdentity::fixture("localhost")); }

  KnowledgeFeedSetup setup() {
    KnowledgeFeedSetup out;
    // A function and not a fixed value, so the port is read when the feed asks for it. By then the
    // server must have been started.
    out.endpoint = [this] {
      realtime::FeedEndpoint endpoint;
      endpoint.address = {"localhost", static_cast<std::uint16_t>(server.port()), "/realtime/v1/websocket",
                          "apikey=anon&vsn=1.0.0"};
      endpoint.trust.ca_file = TlsIdentity::ca_file();
      return endpoint;
    };
    // Copied at this point, so a test that wants other periods must set them before it calls
    // setup().
    out.timings = timings;
    // Numbers the tokens by read: the first is "token-1", the next "token-2". A join frame thus
    // shows which read its token came from, and the counter shows how often the store was asked.
    out.stored_token = [this]() -> AppResult<std::optional<std::string>> {
      const int read = ++token_reads;
      // A missing token is a successful read with no value, not an error. The read has already
      // been counted.
      if (!has_token) return std::optional<std::string>();
      return std::optional<std::string>("token-" + std::to_string(read));
    };
    return out;
  }

  // The status history so far, oldest first. It is a copy, so later events do not alter a result
  // that is being compared.
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& payload : events.payloads(kKnowledgeStatusEvent)) out.push_back(payload.get<std::string>());
    return out;
  }
  std::size_t count(const std::string& status) const { return std::ranges::count(statuses(), status); }
  // Counts over the whole history and is content with more than the number asked for. To wait for
  // a second connection a test must pass 2, as the first "connected" would satisfy the default at
  // once.
  bool wait_for_status(const std::string& status, std::size_t times = 1, std::chrono::milliseconds limit = 10s) {
    return test::eventually([&] { return count(status) >= times; }, limit);
  }
  // Parses what the server received. Dumping such a value sorts its keys, so tests that care about
  // the order on the wire compare the raw text instead.
  std::vector<Json> sent() const {
    std::vector<Json> out;
    for (const auto& message : server.received()) out.push_back(Json::parse(message.data));
    return out;
  }

  // The heartbeat and renewal periods are long enough to stay out of tests that do not shorten
  // them, and the back-off is short so that reconnecting takes little time.
  realtime::FeedTimings timings{.heartbeat = 10s,
                                .renewal = 1h,
                                .shutdown_poll = 20ms,
                                .first_backoff = 5ms,
                                .max_backoff = 20ms,
                                .connect_timeout = 5s};
  FakeWebSocketServer server;
  test::EventRecorder events;
  // Atomic because the feed reads them through the token callback while the test runs on, and one
  // test changes has_token under a live feed.
  std::atomic<int> token_reads{0};
  std::atomic<bool> has_token{true};
};

// Holds back the join reply to prove that nothing else makes the feed report "connected", then
// follows the connection through to its leave frame.
TEST_F(KnowledgeFeedTest, JoinsExactlyIsConnectedByTheJoinReplyAloneAndLeavesOnUnsubscribe) {
  // Opened by the test thread; the server's session waits for it before it answers the join.
  std::atomic<bool> answer_join{false};
  server.on_connection(phoenix(
      "ok",
      [](FakeWebSocketSession& session) {
        // Sent once the join has been answered, so it must become the second document event, after
        // the unshare.
        const Json insert = {{"data",
                              {{"type", "INSERT"},
                               {"table", "kb_entry_versions"},
                               {"schema", "api"},
                               {"record", {{"id", "v1"}, {"document_id", "d1"}, {"title", "T"}, {"content", "C"}}}}}};
        session.send_text(frame(std::string(kKnowledgeTopic), "postgres_changes", insert, nullptr));
        phoenix()(session); // then serve heartbeats until the leave
      },
      [&](FakeWebSocketSession& session) {
        // A heartbeat's reply arrives before the join's, then a broadcast that shows it was read.
        session.send_text(frame("phoenix", "phx_reply", {{"status", "ok"}, {"response", Json::object()}}, "77"));
        session.send_text(frame(std::string(kKnowledgeTopic), "broadcast",
                                {{"event", "document_unshared"}, {"payload", {{"document_id", "d0"}}}}, nullptr));
        while (!answer_join && !session.stopping()) session.receive(10ms);
      }));
  server.start();
  test::LogCapture log;
  KnowledgeFeed feed(setup());
  ASSERT_TRUE(feed.start(&events, kOrgA));

  // The unshare was sent after the heartbeat's reply on the same connection. Once its event is
  // here, that reply has been read as well, and the status check below is meaningful.
  ASSERT_TRUE(test::eventually([&] { return !events.payloads(kDocumentChangedEvent).empty(); }));
  EXPECT_EQ(statuses(), std::vector<std::string>{"connecting"}) << "a heartbeat's reply is no join";
  answer_join = true;
  ASSERT_TRUE(wait_for_status("connected"));
  // Waits for exactly two events, the unshare from before the join reply and the insert from after
  // it.
  ASSERT_TRUE(test::eventually([&] { return events.payloads(kDocumentChangedEvent).size() == 2; }));
  const auto changed = events.payloads(kDocumentChangedEvent);
  EXPECT_EQ(to_json_text(changed[0]), R"({"eventType":"UNSHARE","document":null,"documentId":"d0"})");
  EXPECT_EQ(to_json_text(changed[1]),
            R"({"eventType":"INSERT","document":{"id":"d1","title":"T","content":"C","content_format":"markdown",)"
            R"("tags":null,"isShared":false,"organizationId":null,"isOwner":false,"sourceSessionId":null,)"
            R"("isStale":false},"documentId":null})");

  // The clock starts just before the stop, because a subscriber should see "disconnected" within
  // 200 ms. The shutdown poll of 20 ms leaves ample room for that.
  const auto asked = std::chrono::steady_clock::now();
  feed.stop();
  ASSERT_TRUE(wait_for_status("disconnected", 1, 200ms));
  EXPECT_LE(std::chrono::steady_clock::now() - asked, 200ms);
  // Waited for separately, since the status can be out before the server has read the leave frame.
  ASSERT_TRUE(test::eventually([&] { return server.received().back().data.find("phx_leave") != std::string::npos; }));

  const auto frames = server.received();
  // Compared as raw text, which fixes the order of the keys as well. The join takes reference 0
  // and the leave takes 1, as no heartbeat falls due within its period of 10 seconds.
  EXPECT_EQ(frames[0].data,
            R"({"topic":"realtime:kb_entry_versions_realtime","event":"phx_join","payload":{"access_token":"token-1",)"
            R"("config":{"broadcast":{"self":true},"postgres_changes":[{"event":"*","filter":"organization_id=eq.)" +
                kOrgA + R"(","schema":"api","table":"kb_entry_versions"}]}},"ref":"0"})");
  EXPECT_EQ(frames.back().data, R"({"topic":"realtime:kb_entry_versions_realtime","event":"phx_leave","payload":{},)"
                                R"("ref":"1"})");
  EXPECT_EQ(statuses(), (std::vector<std::string>{"connecting", "connected", "disconnected"}));
  EXPECT_EQ(server.connections()[0].target, "/realtime/v1/websocket?apikey=anon&vsn=1.0.0");
  // Neither the token nor the document's content reaches the log.
  EXPECT_EQ(log.text().find("token-1"), std::string::npos);
  EXPECT_NE(log.text().find("[KNOWLEDGE-REALTIME] Sending join message:"), std::string::npos);
  EXPECT_EQ(log.text().find(R"("content":"C")"), std::string::npos);
}

// The join has reference 0, so the two heartbeats that follow must carry 1 and 2.
TEST_F(KnowledgeFeedTest, HeartbeatsTakeTheNextReferencesAndTheirRepliesChangeNothing) {
  timings.heartbeat = 40ms;
  server.on_connection(phoenix());
  server.start();
  KnowledgeFeed feed(setup());
  ASSERT_TRUE(feed.start(&events, kOrgA));
  // Three frames are the join and two heartbeats, which is all the checks below index.
  ASSERT_TRUE(test::eventually([&] { return server.received().size() >= 3; }));
  feed.stop();
  ASSERT_TRUE(wait_for_status("disconnected"));
  const auto frames = sent();
  // The keys are in alphabetical order because the frame was parsed and dumped again. Heartbeats
  // go to the topic "phoenix" and not to the knowledge channel.
  EXPECT_EQ(frames[1].dump(), R"({"event":"heartbeat","payload":{},"ref":"1","topic":"phoenix"})");
  EXPECT_EQ(frames[2]["ref"], "2");
  // The server answers the heartbeats too, and a reply mistaken for that of a join would have
  // added another "connected".
  EXPECT_EQ(count("connected"), 1u);
}

TEST_F(KnowledgeFeedTest, ARefusedJoinEndsTheConnectionAndTheFeedReconnects) {
  server.on_connection(phoenix("error"));
  server.start();
  test::LogCapture log;
  KnowledgeFeed feed(setup());
  ASSERT_TRUE(feed.start(&events, kOrgA));
  // A second connection shows that the refusal ended the first one and was followed by a new
  // attempt.
  ASSERT_TRUE(test::eventually([&] { return server.connections().size() >= 2; }));
  feed.stop();
  ASSERT_TRUE(wait_for_status("disconnected"));
  const auto seen = statuses();
  // Guards the range taken below. The feed may have gone round again before the stop, so just the
  // first three statuses are compared.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 3),
            (std::vector<std::string>{"connecting", "reconnecting", "connecting"}));
  EXPECT_EQ(count("connected"), 0u);
  EXPECT_NE(log.text().find("[KNOWLEDGE-REALTIME] Join failed: not allowed"), std::string::npos);
  EXPECT_NE(log.text().find("[KNOWLEDGE-REALTIME] Error handling message: Realtime connection error: Join failed: "
                            "not allowed"),
            std::string::npos)
      << log.text();
}

// The server closes each connection before any join, so no attempt ever counts as a success.
TEST_F(KnowledgeFeedTest, AServerThatClosesEveryTimeEndsInFailedAfterTheTenthAttempt) {
  timings.first_backoff = 20ms;
  // The cap is 30 times the first back-off, so the doubling meets it between two steps: 16 units
  // are 320 ms, and the next step would be 640 ms but is held at 600 ms.
  timings.max_backoff = 600ms;
  server.on_connection([](FakeWebSocketSession& session) { session.close(1000); });
  server.start();
  test::LogCapture log;
  KnowledgeFeed feed(setup());
  ASSERT_TRUE(feed.start(&events, kOrgA));
  ASSERT_TRUE(wait_for_status("failed", 1, 20s));
  // The task may still be winding down when "failed" is reported, hence the separate wait.
  ASSERT_TRUE(test::eventually([&] { return feed.running_tasks() == 0; }));

  std::vector<std::string> expected = {"connecting"};
  // Ten attempts have nine gaps between them. The tenth failure leads straight to "failed",
  // without a further "reconnecting".
  for (int i = 0; i < 9; ++i) expected.insert(expected.end(), {"reconnecting", "connecting"});
  expected.push_back("failed");
  EXPECT_EQ(statuses(), expected);
  EXPECT_EQ(token_reads, 10) << "the keychain is read at the start and before every reconnect";
  const auto connections = server.connections();
  ASSERT_EQ(connections.size(), 10u);
  // Waits in units of 20 ms. They add up to 151 units, about 3 seconds, well inside the limit of
  // 20 seconds above.
  const std::vector<int> units = {1, 2, 4, 8, 16, 30, 30, 30, 30};
  // Checks a lower bound alone, because a busy machine can make a gap longer but must not make it
  // shorter.
  for (std::size_t i = 0; i + 1 < connections.size(); ++i)
    EXPECT_GE(connections[i + 1].at - connections[i].at, units[i] * 20ms) << "before attempt " << i + 2;
  for (int attempt = 1; attempt <= 10; ++attempt) {
    EXPECT_NE(log.text().find("[KNOWLEDGE-REALTIME] Connection error (attempt " + std::to_string(attempt) +
                              "/10): "
                              "Realtime connection error: Connection closed by server"),
              std::string::npos)
        << attempt;
  }
}

TEST_F(KnowledgeFeedTest, ADropAfterAJoinedConnectionStartsTheCountAgain) {
  std::atomic<int> connection{0};
  server.on_connection([&](FakeWebSocketSession& session) {
    // The fourth connection answers the join and is dropped afterwards; the others are dropped
    // without an answer.
    if (++connection == 4) return phoenix("ok", drop)(session);
    drop(session);
  });
  server.start();
  KnowledgeFeed feed(setup());
  ASSERT_TRUE(feed.start(&events, kOrgA));
  // The drop of the joined connection is itself the first of the ten new failures, so 3 + 10 gives
  // the 13 connections expected below. Had the count not started again, the feed would have given
  // up after 10.
  ASSERT_TRUE(wait_for_status("failed", 1, 20s));
  // Three failures, a joined connection, then ten failures counted afresh.
  EXPECT_EQ(server.connections().size(), 13u);
  EXPECT_EQ(count("connected"), 1u);
}

// A renewal is planned and no failure, so the feed goes from "connected" straight to "connecting"
// and reads the token again.
TEST_F(KnowledgeFeedTest, TheRenewalPeriodReconnectsAtOnceWithTheStoredToken) {
  timings.renewal = 300ms;
  timings.first_backoff = 10s; // a back-off would show as a stall
  server.on_connection(phoenix());
  server.start();
  KnowledgeFeed feed(setup());
  ASSERT_TRUE(feed.start(&events, kOrgA));
  ASSERT_TRUE(wait_for_status("connected", 2));
  feed.stop();
  ASSERT_TRUE(wait_for_status("disconnected"));
  const auto seen = statuses();
  // Two "connected" statuses guarantee at least four entries. Another renewal may have begun
  // before the stop, so the rest is left out of the comparison.
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4),
            (std::vector<std::string>{"connecting", "connected", "connecting", "connected"}));
  EXPECT_EQ(count("reconnecting"), 0u);
  std::vector<Json> joins;
  for (const auto& sent_frame : sent())
    if (sent_frame["event"] == "phx_join") joins.push_back(sent_frame);
  // A third join is possible for the same reason, so this asks for at least two and looks at the
  // second.
  ASSERT_GE(joins.size(), 2u);
  EXPECT_EQ(joins[1]["payload"]["access_token"], "token-2");
}

TEST_F(KnowledgeFeedTest, ARenewalWithoutAStoredTokenEndsInFailed) {
  timings.renewal = 200ms;
  server.on_connection(phoenix());
  server.start();
  KnowledgeFeed feed(setup());
  ASSERT_TRUE(feed.start(&events, kOrgA));
  ASSERT_TRUE(wait_for_status("connected"));
  // Withdrawn after the first connection has its token. The next read, at the renewal, is the
  // first to find none.
  has_token = false;
  ASSERT_TRUE(wait_for_status("failed"));
  // There is no "reconnecting" here: a missing token ends the feed at once and is not retried with
  // a back-off.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"connecting", "connected", "failed"}));
}

// The first subscription must report its end before the second reports its start, otherwise a late
// "disconnected" would seem to belong to the new one.
TEST_F(KnowledgeFeedTest, ASecondSubscribeEndsTheFirstBeforeItsOwnConnecting) {
  server.on_connection(phoenix());
  server.start();
  KnowledgeFeed feed(setup());
  ASSERT_TRUE(feed.start(&events, kOrgA));
  ASSERT_TRUE(wait_for_status("connected"));
  ASSERT_TRUE(feed.start(&events, kOrgB));
  ASSERT_TRUE(wait_for_status("connected", 2));
  EXPECT_EQ(statuses(),
            (std::vector<std::string>{"connecting", "connected", "disconnected", "connecting", "connected"}));
  // The first task is gone by now and does not run on beside the second.
  EXPECT_EQ(feed.running_tasks(), 1u);
  std::vector<Json> joins;
  for (const auto& sent_frame : sent())
    if (sent_frame["event"] == "phx_join") joins.push_back(sent_frame);
  ASSERT_EQ(joins.size(), 2u);
  // The second join filters on the new organisation, with the capitals of its id unchanged.
  EXPECT_EQ(joins[1]["payload"]["config"]["postgres_changes"][0]["filter"], "organization_id=eq." + kOrgB);
}

TEST_F(KnowledgeFeedTest, RefusedSubscribesConnectNowhereAndReportNoStatus) {
  server.on_connection(phoenix());
  server.start();
  struct Case {
    std::string organization_id;
    bool token;
    AppError::Kind kind;
  };
  // The id becomes part of the filter text, so a valid id with something appended must be refused.
  // The fourth id has the right shape but ends in "g", which is no hexadecimal digit. The last
  // case has a valid id and lacks the token instead.
  const std::vector<Case> cases = {
      {"not-a-uuid", true, AppError::Kind::Validation},
      {"", true, AppError::Kind::Validation},
      {kOrgA + "&event=*", true, AppError::Kind::Validation},
      {"2b7c1f4e-9d3a-4c55-8f1e-0a1b2c3d4e5g", true, AppError::Kind::Validation},
      {kOrgA, false, AppError::Kind::Unauthorized},
  };
  for (const auto& c : cases) {
    has_token = c.token;
    // A new feed for each case, so the checks for no subscription and no task concern this refusal
    // alone.
    KnowledgeFeed feed(setup());
    auto started = feed.start(&events, c.organization_id);
    ASSERT_FALSE(started) << c.organization_id;
    EXPECT_EQ(started.error().kind(), c.kind) << c.organization_id;
    EXPECT_FALSE(feed.is_subscribed());
    EXPECT_EQ(feed.running_tasks(), 0u);
  }
  // The server was running all along, so the empty lists show that the feed did not try to
  // connect.
  EXPECT_TRUE(events.events().empty());
  EXPECT_TRUE(server.connections().empty());
}

TEST_F(KnowledgeFeedTest, CommandsSubscribeByOrganisationAndUnsubscribeAlways) {
  server.on_connection(phoenix());
  server.start();
  // Both commands act on the one feed created here, which is why unsubscribing ends what
  // subscribing began.
  const auto commands = commands::make_knowledge_realtime_commands(std::make_shared<KnowledgeFeed>(setup()));
  commands::CommandContext context;
  context.events = &events;
  ASSERT_TRUE(commands.unsubscribe(context, commands::ArgReader("knowledge_unsubscribe_realtime", Json::object())));
  EXPECT_TRUE(events.events().empty()) << "unsubscribing with nothing running emits nothing";
  // Without an organizationId the command fails, and the feed is still free for the valid call
  // that follows.
  auto missing = commands.subscribe(context, commands::ArgReader("knowledge_subscribe_realtime", Json::object()));
  EXPECT_FALSE(missing);
  auto subscribed =
      commands.subscribe(context, commands::ArgReader("knowledge_subscribe_realtime", Json{{"organizationId", kOrgA}}));
  ASSERT_TRUE(subscribed);
  // Success carries no data. The progress of the connection is reported through the status events
  // instead.
  EXPECT_TRUE(subscribed->is_null());
  ASSERT_TRUE(wait_for_status("connected"));
  ASSERT_TRUE(commands.unsubscribe(context, commands::ArgReader("knowledge_unsubscribe_realtime", Json::object())));
  ASSERT_TRUE(wait_for_status("disconnected"));
}

} // namespace
} // namespace corvella::knowledge
