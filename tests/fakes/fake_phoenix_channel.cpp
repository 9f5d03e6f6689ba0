/*
 * Serves a WebSocket connection as one channel: it polls for frames and answers joins and
 * heartbeats, each reply carrying the ref of its request.
 */
#include "fakes/fake_phoenix_channel.hpp"

#include <chrono>

namespace corvella::testing {

std::string phoenix_frame(const std::string& topic, const std::string& event, const Json& payload, const Json& ref) {
  return to_json_text(Json{{"topic", topic}, {"event", event}, {"payload", payload}, {"ref", ref}});
}

FakeWebSocketServer::SessionHandler phoenix_channel(PhoenixChannel channel) {
  return [channel = std::move(channel)](FakeWebSocketSession& session) {
    while (true) {
      // The short timeout lets an idle connection notice every 50 ms that the peer has gone or the
      // server is stopping.
      auto message = session.receive(std::chrono::milliseconds(50));
      if (!message) {
        if (session.closed() || session.stopping()) return;
        continue;
      }
      const Json sent = Json::parse(message->data, nullptr, false);
      // Text that is not JSON parses to a discarded value, so it is ignored without ending the
      // connection.
      if (!sent.is_object()) continue;
      const std::string event = sent.value("event", "");
      if (event == "phx_join") {
        if (channel.before_join_reply) channel.before_join_reply(session);
        session.send_text(phoenix_frame(channel.topic, "phx_reply",
                                        {{"status", channel.join_status}, {"response", channel.join_response}},
                                        sent["ref"]));
        // The hook takes over the session: later heartbeats and leaves are its own business, and
        // its return ends this handler.
        if (channel.after_join) return channel.after_join(session);
      } else if (event == "heartbeat") {
        session.send_text(
            phoenix_frame("phoenix", "phx_reply", {{"status", "ok"}, {"response", Json::object()}}, sent["ref"]));
      } else if (event == "phx_leave") {
        return;
      }
    }
  };
}

void drop_connection(FakeWebSocketSession& session) {
  session.send_raw_and_drop({});
}

} // namespace corvella::testing
