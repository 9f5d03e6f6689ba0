#pragma once

// One realtime channel as the hosted service serves a connection of the fake WebSocket server: the join
// is answered with a status, heartbeats with "ok", until the peer leaves or goes.
//
//   server.on_connection(testing::phoenix_channel({.topic = "realtime:postgres_changes"}));
//   server.on_connection(testing::phoenix_channel({.topic = t, .join_status = "error"}));

#include <functional>
#include <string>

#include "fakes/fake_websocket_server.hpp"
#include "util/json.hpp"

namespace corvella::testing {

// A frame of the channel protocol, as text.
std::string phoenix_frame(const std::string& topic, const std::string& event, const Json& payload, const Json& ref);

struct PhoenixChannel {
  std::string topic;
  std::string join_status = "ok";
  // The join reply's "response" (a refusal's "reason", say).
  Json join_response = Json::object();
  // Runs once the join came, before it is answered.
  std::function<void(FakeWebSocketSession&)> before_join_reply;
  // Runs once the join is answered, in place of serving the connection further.
  std::function<void(FakeWebSocketSession&)> after_join;
};

FakeWebSocketServer::SessionHandler phoenix_channel(PhoenixChannel channel);

// Ends a connection at once, without a closing frame.
void drop_connection(FakeWebSocketSession& session);

} // namespace corvella::testing
