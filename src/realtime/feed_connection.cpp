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
  endpoint.address.query = "apikey=" + environment.anon_key + "&vsn=1.0.0";
  return endpoint;
}

namespace {

// Sends one frame; the log names its event and length, never its content.
Result<void, WebSocketError> send_frame(WebSocketClient& socket, const PhoenixMessage& frame) {
  const std::string text = frame.to_text();
  spdlog::trace("[REALTIME] Sending {} frame ({} bytes)", frame.event, text.size());
  return socket.send_text(text);
}

AppResult<void> leave(WebSocketClient& socket, FrameRefs& refs) {
  spdlog::info("[REALTIME] Shutdown signal received");
  // Whether it arrives or not, the connection ends as asked.
  (void)send_frame(socket, {std::string(kFeedTopic), "phx_leave", Json::object(), refs.take()});
  return {};
}

} // namespace

AppResult<void> connect_and_subscribe(const ConnectionSetup& setup, ChannelState& channel) {
  channel = ChannelState{};
  const FeedTimings& timings = setup.timings;
  spdlog::info("[REALTIME] Connecting to {}", setup.endpoint.address.without_query());

  WebSocketOptions options;
  options.trust = setup.endpoint.trust;
  options.connect_timeout = timings.connect_timeout;
  options.write_timeout = timings.connect_timeout;
  options.abandon = [&stop = setup.stop] { return stop.is_cancelled(); };
  options.poll = timings.shutdown_poll;
  auto connected = WebSocketClient::connect(setup.endpoint.address, options);
  if (!connected) {
    spdlog::error("[REALTIME] WebSocket connection FAILED: {}", connected.error().message);
    return fail(AppError::realtime("WebSocket connection failed: " + connected.error().message));
  }
  WebSocketClient& socket = **connected;
  spdlog::info("[REALTIME] WebSocket upgrade response: {}", socket.upgrade_status());
  spdlog::info("[REALTIME] WebSocket connected");

  const PhoenixMessage join{std::string(kFeedTopic), "phx_join", join_payload(setup.user_id, setup.access_token),
                            setup.refs.take()};
  if (auto sent = send_frame(socket, join); !sent)
    return fail(AppError::realtime("Failed to send join message: " + sent.error().message));
  spdlog::debug("[REALTIME] Join message sent");

  const auto joined_at = Clock::now();
  auto next_heartbeat = joined_at + timings.heartbeat;
  const auto renewal_due = joined_at + timings.renewal;

  while (true) {
    // Looked at on every turn, so a chatty feed sees a stop as soon as a quiet one does.
    if (setup.stop.is_cancelled()) return leave(socket, setup.refs);
    auto now = Clock::now();
    if (now >= renewal_due) {
      spdlog::info("[REALTIME] Token refresh interval - reconnecting with fresh token");
      return fail(AppError::auth(std::string(kTokenRefreshRequired)));
    }
    if (now >= next_heartbeat) {
      if (auto sent = send_frame(socket, {"phoenix", "heartbeat", Json::object(), setup.refs.take()}); !sent) {
        spdlog::warn("[REALTIME] Failed to send heartbeat: {}", sent.error().message);
        return fail(AppError::realtime("Failed to send heartbeat"));
      }
      spdlog::trace("[REALTIME] Heartbeat sent");
      next_heartbeat += timings.heartbeat;
      if (next_heartbeat <= now) next_heartbeat = now + timings.heartbeat;
    }

    const auto until = std::min({now + timings.shutdown_poll, next_heartbeat, renewal_due});
    auto received = socket.receive(std::chrono::ceil<std::chrono::milliseconds>(until - now));
    if (!received) {
      const WebSocketError& error = received.error();
      switch (error.kind) {
        case WebSocketError::Kind::Closed:
          spdlog::info("[REALTIME] Server closed connection");
          return fail(AppError::realtime("Connection closed by server"));
        case WebSocketError::Kind::EndOfStream:
          spdlog::info("[REALTIME] WebSocket stream ended");
          return fail(AppError::realtime("Connection stream ended"));
        default:
          spdlog::error("[REALTIME] WebSocket error: {}", error.message);
          return fail(AppError::realtime("WebSocket error: " + error.message));
      }
    }
    if (!*received) continue;
    const WebSocketFrame& frame = **received;
    if (frame.kind == WebSocketFrame::Kind::Binary) {
      spdlog::debug("[REALTIME] Ignored a binary frame of {} bytes", frame.data.size());
      continue;
    }
    auto handled = handle_message(frame.data, setup.events, channel, setup.changes);
    if (handled) continue;
    spdlog::warn("[REALTIME] Error handling message: {}", handled.error().message());
    // A refused join would leave a connection that receives nothing until its renewal: end it, so the
    // loop backs off and tries again with a renewed token.
    if (channel.refused) return fail(std::move(handled).error());
  }
}

} // namespace corvella::realtime
