// The relay session against the fake WebSocket server on 127.0.0.1: the upgrade's headers, the audio
// as s16le binary frames and one end-of-stream message, the transcript events, and how every kind of
// end becomes its RelayEnd.

#include <gtest/gtest.h>

#include "dictation/relay/relay.hpp"
#include "fakes/fake_websocket_server.hpp"

namespace corvella::dictation_test {
namespace {

using namespace corvella::dictation;
using namespace std::chrono_literals;
using corvella::testing::FakeWebSocketServer;
using corvella::testing::FakeWebSocketSession;
using corvella::testing::TlsIdentity;
using K = RelayEnd::Kind;

// Limits a machine busy with a build meets for what the server does at once: connecting, draining a relay
// that closes. Only the cases about a limit shorten that one limit (`silent`, `slow_to_close`), so those
// reach it quickly and no other case can end by it.
RelayLimits patient() {
  RelayLimits limits;
  limits.connect = 60s;
  limits.drain = 60s;
  return limits;
}

RelayLimits silent() {
  RelayLimits limits = patient();
  limits.connect = 300ms;
  return limits;
}

RelayLimits slow_to_close() {
  RelayLimits limits = patient();
  limits.drain = 300ms;
  return limits;
}

struct Run {
  RelayEnd end;
  std::vector<RelayEvent> events;
};

// Everything in `queued` is sent before the session starts, so nothing takes items out meanwhile
// and a test should queue no more than kQueueFrames. run_relay_session blocks until the relay has
// ended, which is why the events can be read without a lock afterwards.
Run run(const RelayRequest& request, std::vector<Outbound> queued, RelayLimits limits = patient()) {
  OutboundChannel outbound(kQueueFrames);
  for (auto& item : queued) outbound.send(std::move(item));
  Run result;
  result.end = run_relay_session(
      request, outbound, [&](RelayEvent e) { result.events.push_back(std::move(e)); }, limits);
  // Holds for every kind of end, also a request refused before it connects: the session leaves the
  // queue closed, and RelayEnded is the last event it reports.
  EXPECT_TRUE(outbound.is_closed());
  EXPECT_TRUE(std::holds_alternative<RelayEnded>(result.events.back()));
  return result;
}

// Reads until the end-of-stream message.
void until_end_of_stream(FakeWebSocketSession& session) {
  // Audio frames arrive as binary messages and are passed over. The loop also ends when receive
  // gives nothing within 5 s, so a caller returns from here even if the end of stream never came.
  while (auto message = session.receive(5s)) {
    if (message->text) return;
  }
}

// The expected bytes come from the same encode_frame the relay code offers, so the checks compare
// which frames arrived, whole and in order.
std::string bytes_of(const Pcm16k& frame) {
  const auto bytes = encode_frame(frame);
  return {bytes.begin(), bytes.end()};
}

TEST(DictationRelaySession, StreamsAudioAndReportsTheTranscript) {
  FakeWebSocketServer server;
  // The binary message, the text that is not JSON and the second "hel" must each leave no event.
  // The final is held back until the end of stream, so it proves that transcripts are still taken
  // after the audio has ended.
  server.on_connection([](FakeWebSocketSession& session) {
    session.send_text(R"({"message":"RecognitionStarted"})");
    session.send_binary("ignored");
    session.send_text("not json");
    session.send_text(R"({"message":"AddPartialTranscript","metadata":{"transcript":"hel"}})");
    session.send_text(R"({"message":"AddPartialTranscript","metadata":{"transcript":"hel"}})");
    until_end_of_stream(session);
    session.send_text(R"({"message":"AddTranscript","metadata":{"transcript":"hello ."}})");
    session.send_text(R"({"message":"EndOfTranscript"})");
    session.close(4000);
  });
  server.start();
  // The empty frame in the middle must not go out: four items are queued, yet the server receives
  // three messages, the two filled frames and the end of stream.
  const std::vector<Pcm16k> frames{{1, -2, 0x7FFF}, {}, {-32768}};
  const auto result =
      run({server.url("/v1/relay?x=1"), "sess-1", "tok\tpart"}, {frames[0], frames[1], frames[2], EndOfStream{}});
  EXPECT_EQ(result.end, (RelayEnd{K::Normal, 0}));
  // RelayStarted, one change for the first "hel", one for the final, and RelayEnded.
  ASSERT_EQ(result.events.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<RelayStarted>(result.events[0]));
  // Each change builds on the one before: "hel", then "hello." of which all is final.
  EXPECT_EQ(std::get<TranscriptChanged>(result.events[1]).text, (TextChange{0, "hel"}));
  // The final "hello ." is spaced to "hello.". Its first 3 bytes are already there from "hel", so
  // the change keeps 3 and brings "lo."; all 6 bytes are then stable.
  EXPECT_EQ(std::get<TranscriptChanged>(result.events[2]).text, (TextChange{3, "lo."}));
  EXPECT_EQ(std::get<TranscriptChanged>(result.events[2]).stable, 6u);

  const auto upgrade = server.connections().at(0);
  EXPECT_EQ(upgrade.target, "/v1/relay?x=1");
  EXPECT_EQ(upgrade.headers.at("x-dictation-session"), "sess-1");
  // The tab inside the token is allowed in a header value and must arrive unchanged.
  EXPECT_EQ(upgrade.headers.at("authorization"), "Bearer tok\tpart");
  // Stopped first, so that the list read next can no longer grow.
  server.stop();
  const auto received = server.received();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_FALSE(received[0].text);
  EXPECT_EQ(received[0].data, bytes_of(frames[0]));
  EXPECT_EQ(received[1].data, bytes_of(frames[2]));
  EXPECT_TRUE(received[2].text);
  EXPECT_EQ(received[2].data, R"({"message":"EndOfStream"})");
}

TEST(DictationRelaySession, EveryCloseCodeEndsAsItsRelayEnd) {
  // Compared with relay_end_for_close rather than with literal ends: what is tested here is that
  // the code read from the connection reaches that mapping.
  for (const std::uint16_t code : {4000, 4029, 4040, 4400, 4408, 4502, 4503, 1000, 4999}) {
    FakeWebSocketServer server;
    server.on_connection([code](FakeWebSocketSession& session) { session.close(code); });
    server.start();
    EXPECT_EQ(run({server.url(), "s", std::nullopt}, {}).end, relay_end_for_close(code)) << code;
    // A request without a token sends no authorization header at all, not an empty one.
    EXPECT_EQ(server.connections().at(0).headers.count("authorization"), 0u);
  }
  FakeWebSocketServer server;
  server.on_connection([](FakeWebSocketSession& session) { session.close_without_code(); });
  server.start();
  // A close frame without a code is not an unexpected code: it counts as Dropped with 0.
  EXPECT_EQ(run({server.url(), "s", std::nullopt}, {}).end, (RelayEnd{K::Dropped, 0}));
}

TEST(DictationRelaySession, RefusedSilentAndDrainingServers) {
  {
    FakeWebSocketServer server;
    server.refuse_upgrades(403);
    server.start();
    EXPECT_EQ(run({server.url(), "s", "t"}, {}).end, (RelayEnd{K::Refused, 403}));
    EXPECT_EQ(server.connections().at(0).headers.at("x-dictation-session"), "s");
  }
  {
    FakeWebSocketServer server;
    server.never_answer();
    server.start();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(run({server.url(), "s", "t"}, {}, silent()).end, (RelayEnd{K::NoAnswer, 0}));
    // Only a lower bound: it shows that the connect limit ended the run and not an earlier
    // failure, while a slow machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - before, silent().connect);
  }
  {
    FakeWebSocketServer server;
    // This server announces the end of the transcript but does not close. It holds the connection
    // for up to 5 s, well past the 300 ms drain limit, so the limit is what ends the session, as
    // Dropped and not as Normal.
    server.on_connection([](FakeWebSocketSession& session) {
      until_end_of_stream(session);
      session.send_text(R"({"message":"EndOfTranscript"})");
      session.wait_for_peer_close(5s);
    });
    server.start();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(run({server.url(), "s", "t"}, {EndOfStream{}}, slow_to_close()).end, (RelayEnd{K::Dropped, 0}));
    EXPECT_GE(std::chrono::steady_clock::now() - before, slow_to_close().drain);
  }
}

TEST(DictationRelaySession, RefusedAddressesAndHeadersNeverConnect) {
  FakeWebSocketServer server;
  // A request that did get through would end as Normal, so it could not be mistaken for the
  // expected ProtocolError.
  server.on_connection([](FakeWebSocketSession& session) { session.close(4000); });
  server.start();
  const auto port = std::to_string(server.port());
  // The last two requests carry the server's working address, so only the check of the header
  // values can stop them: a line break in the session or the token would otherwise begin a new
  // header line.
  const std::vector<RelayRequest> requests{
      {"http://127.0.0.1:" + port + "/", "s", std::nullopt},
      {"ws://example.org:" + port + "/", "s", std::nullopt},
      {"no url", "s", std::nullopt},
      {server.url(), "s\nX-Other: 1", std::nullopt},
      {server.url(), "s", "t\r\n"},
  };
  for (const auto& request : requests)
    EXPECT_EQ(run(request, {}).end, (RelayEnd{K::ProtocolError, 0})) << request.relay_url;
  EXPECT_TRUE(server.connections().empty());
}

TEST(DictationRelaySession, RunsOverTlsWithTheTestAuthority) {
  FakeWebSocketServer server;
  server.use_tls(TlsIdentity::fixture("localhost"));
  server.on_connection([](FakeWebSocketSession& session) {
    until_end_of_stream(session);
    session.close(4029);
  });
  server.start();
  auto limits = patient();
  // The server's certificate comes from the test authority, so the client has to be given that
  // authority's file to accept it.
  limits.ca_file = TlsIdentity::ca_file();
  EXPECT_EQ(run({server.url(), "s", "t"}, {Pcm16k{5}, EndOfStream{}}, limits).end,
            (RelayEnd{K::GrantedTimeReached, 0}));
  // One audio frame and the end of stream.
  EXPECT_EQ(server.received().size(), 2u);
}

} // namespace
} // namespace corvella::dictation_test
