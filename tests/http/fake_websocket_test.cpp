/*
 * Drives the fake WebSocket server with an independent Boost.Beast client to check the fake
 * itself. A connection is handled either by a script of steps or by a handler function that works
 * on a session object; both are set before the server starts. The client blocks on each call, so
 * its reads pace the test. Afterwards the server's recorded connections, messages and failures are
 * compared with what the client did.
 */
#include <gtest/gtest.h>

#include <future>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "fakes/fake_websocket_server.hpp"

namespace corvella::testing {
namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

// A plain blocking client, as a test would drive the fake without the program's own feed code.
struct Client {
  // Must stay above the stream: members are built in this order and destroyed in reverse, and the
  // stream uses the context.
  boost::asio::io_context io;
  websocket::stream<tcp::socket> ws{io};

  void connect(int port, const std::string& target) {
    tcp::resolver resolver(io);
    boost::asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
    // Has to be set before the handshake, since the decorator edits the upgrade request that the
    // handshake sends.
    ws.set_option(
        websocket::stream_base::decorator([](websocket::request_type& request) { request.set("X-Client", "test"); }));
    ws.handshake("127.0.0.1", target);
  }
  std::pair<bool, std::string> read() {
    beast::flat_buffer buffer;
    ws.read(buffer);
    return {ws.got_text(), beast::buffers_to_string(buffer.data())};
  }
};

TEST(FakeWebSocketServer, ScriptedRoundTrip) {
  FakeWebSocketServer server;
  // The binary message is given its length, because it starts with a zero byte that would
  // otherwise end the string at once.
  server.on_connection(FakeWebSocketServer::script({WsStep::expect_text("hello"), WsStep::send_text("welcome"),
                                                    WsStep::send_binary(std::string("\x00\x01", 2)),
                                                    WsStep::expect_any(), WsStep::close(4001)}));
  server.start();

  Client client;
  client.connect(server.port(), "/socket/websocket?vsn=2.0.0");
  client.ws.write(boost::asio::buffer(std::string("hello")));
  EXPECT_EQ(client.read(), std::make_pair(true, std::string("welcome")));
  EXPECT_EQ(client.read(), std::make_pair(false, std::string("\x00\x01", 2)));
  client.ws.write(boost::asio::buffer(std::string("bye")));

  beast::flat_buffer buffer;
  beast::error_code error;
  // Beast reports a close as a read error. This overload returns it instead of throwing, and the
  // close code is then in reason().
  client.ws.read(buffer, error);
  EXPECT_EQ(error, websocket::error::closed);
  EXPECT_EQ(client.ws.reason().code, 4001);

  ASSERT_EQ(server.connections().size(), 1u);
  EXPECT_EQ(server.connections()[0].target, "/socket/websocket?vsn=2.0.0");
  EXPECT_EQ(server.connections()[0].headers.at("x-client"), "test");
  ASSERT_EQ(server.received().size(), 2u);
  EXPECT_EQ(server.received()[1].data, "bye");
  EXPECT_TRUE(server.failures().empty());
}

TEST(FakeWebSocketServer, HandlerSessionSeesPeerClose) {
  FakeWebSocketServer server;
  std::promise<bool> peer_closed;
  server.on_connection([&](FakeWebSocketSession& session) {
    auto message = session.receive();
    if (message) session.send_text("echo:" + message->data);
    peer_closed.set_value(session.wait_for_peer_close());
  });
  server.start();

  Client client;
  client.connect(server.port(), "/");
  client.ws.write(boost::asio::buffer(std::string("ping")));
  EXPECT_EQ(client.read().second, "echo:ping");
  client.ws.close(websocket::close_code::normal);
  // Waits for the handler to set its result, so the captured promise is still alive when it does.
  EXPECT_TRUE(peer_closed.get_future().get());
}

TEST(FakeWebSocketServer, StopsWhileAHandlerWaits) {
  FakeWebSocketServer server;
  // The handler may sit in a receive of 30 seconds, so stop() has to wake it rather than wait it
  // out.
  server.on_connection([](FakeWebSocketSession& session) {
    while (!session.stopping()) session.receive(std::chrono::seconds(30));
  });
  server.start();
  Client client;
  client.connect(server.port(), "/");
  ASSERT_TRUE(server.wait_for_connections(1));
  server.stop(); // must not hang
}

} // namespace
} // namespace corvella::testing
