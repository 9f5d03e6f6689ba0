#pragma once

// One connection of a feed (the chat feed's channel, or any channel through run_channel): it opens the
// socket, joins the channel, sends a heartbeat every period, hands every text frame to the channel's
// handler, and ends with what the feed's loop does next:
//   - success: the stop was seen and the leave frame handed to the socket;
//   - Auth "Token refresh required": the renewal period passed; reconnect at once with a renewed token;
//   - Realtime "...": the connection was not made, was lost, or its join was refused; back off.
// It never retries anything itself. Neither the address's query (it holds the public key) nor an
// outgoing frame (the join holds the access token) reaches a log line.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "config/environment.hpp"
#include "errors/app_error.hpp"
#include "realtime/change_audience.hpp"
#include "realtime/change_dispatch.hpp"
#include "http/websocket_client.hpp"
#include "util/cancellation.hpp"
#include "util/event_sink.hpp"

namespace corvella::realtime {

// The feed's periods. Tests scale them down; the program uses the defaults.
struct FeedTimings {
  std::chrono::milliseconds heartbeat{30'000};
  std::chrono::milliseconds renewal{3'000'000};
  // The longest wait before a stop is seen.
  std::chrono::milliseconds shutdown_poll{100};
  // Back-off before the next attempt after a failed one: first, doubling up to the cap.
  std::chrono::milliseconds first_backoff{1'000};
  std::chrono::milliseconds max_backoff{30'000};
  std::chrono::milliseconds connect_timeout{30'000};
};

// Where the feed connects and which authorities it trusts.
struct FeedEndpoint {
  WebSocketAddress address;
  TlsTrust trust;

  // wss://<project reference>.<hosted backend domain>/realtime/v1/websocket?apikey=<public key>&vsn=1.0.0,
  // trusting the system's CA store.
  static FeedEndpoint of(const Environment& environment);
};

// The feed's frame references: decimal texts of one counter that starts at 0 and never goes back, so
// a reconnect continues the sequence.
class FrameRefs {
 public:
  std::string take() { return std::to_string(next_.fetch_add(1)); }

 private:
  std::atomic<std::uint64_t> next_{0};
};

inline constexpr std::string_view kTokenRefreshRequired = "Token refresh required";

struct ConnectionSetup {
  const FeedEndpoint& endpoint;
  const FeedTimings& timings;
  EventSink& events;
  const std::string& access_token;
  const std::string& user_id;
  const CancellationToken& stop;
  FrameRefs& refs;
  // Where the changes go, off this connection's loop.
  ChangeHandoff changes;
};

// Runs one connection of the chat channel to its end; `channel` tells the caller afterwards whether
// the join was answered.
AppResult<void> connect_and_subscribe(const ConnectionSetup& setup, ChannelState& channel);

// One connection of any feed's channel: opens the socket, sends the join (its reference goes into
// `channel.join_ref`), beats every heartbeat period, hands each text frame to `handle`, and ends as
// connect_and_subscribe does. A failure of `handle` is logged and passed over, unless it marked the
// join refused: that ends the connection as a failed attempt.
struct ChannelConnection {
  std::string_view tag; // "[REALTIME]": the start of every log line
  const FeedEndpoint& endpoint;
  const FeedTimings& timings;
  const CancellationToken& stop;
  FrameRefs& refs;
  std::string_view topic;
  // Holds the access token: never logged.
  Json join_payload;
  std::function<AppResult<void>(std::string_view text, ChannelState& channel)> handle;
};
AppResult<void> run_channel(const ChannelConnection& connection, ChannelState& channel);

} // namespace corvella::realtime
