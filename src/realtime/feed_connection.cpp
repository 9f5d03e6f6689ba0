/*
 * Runs a single channel connection on the calling thread, from connecting to the error or success
 * that ends it. connect_and_subscribe supplies the chat topic, the join payload and handle_message
 * as the handler; run_channel does the rest for whatever channel it is given. Its loop checks the
 * stop, the renewal and the heartbeat in that order, then waits briefly for one frame and hands
 * text to the handler. The handler and the loop share the ChannelState, through which a refused
 * join ends the connection.
 */
#include "realtime/feed_connection.hpp"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "corvella/build_settings.hpp"

namespace corvella::realtime {

using Clock = std::chrono::steady_clock;

FeedEndpoint FeedEndpoint::of(const Environment& environment) {
  FeedEndpoint endpoint;
  // The host follows the project reference alone, not the backend URL: realtime is served per project.
  endpoint.address.host = environment.project + "." + build::kHostedBackendDomain;
  endpoint.address.path = "/realtime/v1/websocket";
  // The key sits in the query, which is why the connecting log line prints the address through
  // without_query().
  endpoint.address.query = "apikey=" + environment.anon_key + "&vsn=1.0.0";
  return endpoint;
}

namespace {

// Sends one frame; the log names its event and length, never its content.
Result<void, WebSocketError> send_frame(std::string_view tag, WebSocketClient& socket, const PhoenixMessage& frame) {
  const std::string text = frame.to_text();
  spdlog::trace("{} Sending {} frame ({} bytes)", tag, frame.event, text.size());
  return socket.send_text(text);
}

AppResult<void> leave(const ChannelConnection& connection, WebSocketClient& socket) {
  spdlog::info("{} Shutdown signal received", connection.tag);
  // Whether it arrives or not, the connection ends as asked.
  (void)send_frame(connection.tag, socket,
                   {std::string(connection.topic), "phx_leave", Json::object(), connection.refs.take()});
  return {};
}

} // namespace

// The connection keeps references into `setup`, and the handler captures it by reference. That
// holds because run_channel returns only once the connection is over.
AppResult<void> connect_and_subscribe(const ConnectionSetup& setup, ChannelState& channel) {
  const ChannelConnection connection{"[REALTIME]",
                                     setup.endpoint,
                                     setup.timings,
                                     setup.stop,
                                     setup.refs,
                                     kFeedTopic,
                                     join_payload(setup.user_id, setup.access_token),
                                     [&setup](std::string_view text, ChannelState& state) {
                                       return handle_message(text, setup.events, state, setup.changes);
                                     }};
  return run_channel(connection, channel);
}

AppResult<void> run_channel(const ChannelConnection& connection, ChannelState& channel) {
  // Clears what an earlier connection left behind; a stale `joined` would suppress the next
  // Connected report.
  channel = ChannelState{};
  const std::string_view tag = connection.tag;
  const FeedTimings& timings = connection.timings;
  spdlog::info("{} Connecting to {}", tag, connection.endpoint.address.without_query());

  WebSocketOptions options;
  options.trust = connection.endpoint.trust;
  options.connect_timeout = timings.connect_timeout;
  options.write_timeout = timings.connect_timeout;
  // Lets a stop interrupt the socket's own waiting, where the loop below cannot check for it.
  options.abandon = [&stop = connection.stop] { return stop.is_cancelled(); };
  options.poll = timings.shutdown_poll;
  auto connected = WebSocketClient::connect(connection.endpoint.address, options);
  if (!connected) {
    spdlog::error("{} WebSocket connection FAILED: {}", tag, connected.error().message);
    return fail(AppError::realtime("WebSocket connection failed: " + connected.error().message));
  }
  WebSocketClient& socket = **connected;
  spdlog::info("{} WebSocket upgrade response: {}", tag, socket.upgrade_status());
  spdlog::info("{} WebSocket connected", tag);

  // Taken and stored before the join is sent, so the reference is already in `channel` when the
  // first reply reaches the handler.
  channel.join_ref = connection.refs.take();
  const PhoenixMessage join{std::string(connection.topic), "phx_join", connection.join_payload, channel.join_ref};
  if (auto sent = send_frame(tag, socket, join); !sent)
    return fail(AppError::realtime("Failed to send join message: " + sent.error().message));
  spdlog::info("{} Join message sent - waiting for phx_reply", tag);

  // Both periods count from the moment the join was sent, not from its reply. With the defaults
  // the first heartbeat is due after 30 seconds and the renewal after 50 minutes.
  const auto joined_at = Clock::now();
  auto next_heartbeat = joined_at + timings.heartbeat;
  const auto renewal_due = joined_at + timings.renewal;

  while (true) {
    // Looked at on every turn, so a chatty feed sees a stop as soon as a quiet one does.
    if (connection.stop.is_cancelled()) return leave(connection, socket);
    auto now = Clock::now();
    // Checked before the heartbeat, so a connection about to be replaced does not send one more.
    // The Auth error, unlike the Realtime ones, tells the loop that nothing broke.
    if (now >= renewal_due) {
      spdlog::info("{} Token refresh interval - reconnecting with fresh token", tag);
      return fail(AppError::auth(std::string(kTokenRefreshRequired)));
    }
    if (now >= next_heartbeat) {
      if (auto sent = send_frame(tag, socket, {"phoenix", "heartbeat", Json::object(), connection.refs.take()});
          !sent) {
        spdlog::warn("{} Failed to send heartbeat: {}", tag, sent.error().message);
        return fail(AppError::realtime("Failed to send heartbeat"));
      }
      spdlog::trace("{} Heartbeat sent", tag);
      // Adding the period to the due time, not to `now`, keeps small delays from adding up. After
      // a long stall the schedule restarts: due at 30 s but reached at 95 s, the sum gives 60 s,
      // which is past, so the next beat is set to 125 s and no burst follows.
      next_heartbeat += timings.heartbeat;
      if (next_heartbeat <= now) next_heartbeat = now + timings.heartbeat;
    }

    // Waits until whichever comes first: the stop check, the heartbeat or the renewal. The checks
    // above leave both deadlines later than `now`. Rounding up turns a remainder of 0.4 ms into 1
    // ms; rounding down would give 0 and make the loop spin until the deadline.
    const auto until = std::min({now + timings.shutdown_poll, next_heartbeat, renewal_due});
    auto received = socket.receive(std::chrono::ceil<std::chrono::milliseconds>(until - now));
    if (!received) {
      const WebSocketError& error = received.error();
      switch (error.kind) {
        case WebSocketError::Kind::Closed:
          spdlog::info("{} Server closed connection", tag);
          return fail(AppError::realtime("Connection closed by server"));
        case WebSocketError::Kind::EndOfStream:
          spdlog::info("{} WebSocket stream ended", tag);
          return fail(AppError::realtime("Connection stream ended"));
        default:
          spdlog::error("{} WebSocket error: {}", tag, error.message);
          return fail(AppError::realtime("WebSocket error: " + error.message));
      }
    }
    // No frame arrived within the wait, which is normal on a quiet feed; the next turn repeats the
    // checks.
    if (!*received) continue;
    const WebSocketFrame& frame = **received;
    if (frame.kind == WebSocketFrame::Kind::Binary) {
      spdlog::debug("{} Ignored a binary frame of {} bytes", tag, frame.data.size());
      continue;
    }
    auto handled = connection.handle(frame.data, channel);
    if (handled) continue;
    spdlog::warn("{} Error handling message: {}", tag, handled.error().message());
    // A refused join would leave a connection that receives nothing until its renewal: end it, so the
    // loop backs off and tries again with a renewed token.
    if (channel.refused) return fail(std::move(handled).error());
  }
}

} // namespace corvella::realtime
