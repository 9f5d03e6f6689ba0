#pragma once

// FakeWebSocketServer: a WebSocket server (Boost.Beast, plain ws:// or, with use_tls, wss://) on 127.0.0.1
// with an ephemeral port, for tests of realtime feeds and relays. Each accepted connection runs the connection handler
// on its own thread, with a FakeWebSocketSession to send, receive (with timeout) and close. Scripts of frames are a
// ready-made handler.
//
//   FakeWebSocketServer server;
//   server.on_connection(FakeWebSocketServer::script({
//       WsStep::expect_text("hello"), WsStep::send_text("welcome"), WsStep::close(1000)}));
//   server.start();
//   connect to server.url("/socket?vsn=2.0.0") ...
//   server.connections()[0].target; server.received();
//
// Handlers that loop should stop when `receive` returns nothing and `session.stopping()` is true.
//
// With TLS the server presents a certificate of the test CA (tests/fixtures/tls), and its address is
// "wss://localhost:PORT", the name that certificate is for:
//
//   server.use_tls(TlsIdentity::fixture("localhost"));   // or "wrong-name": a certificate for another host

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace corvella::testing {

struct WebSocketMessage {
  bool text = true;
  std::string data;
};

struct RecordedUpgrade {
  std::string target;                         // path and query of the upgrade request
  std::map<std::string, std::string> headers; // names in lower case
  std::chrono::steady_clock::time_point at;   // when the upgrade completed
};

// The certificate chain and key the server presents (PEM files).
struct TlsIdentity {
  std::string certificate_file;
  std::string key_file;

  // A server identity of the test CA in tests/fixtures/tls: "localhost" or "wrong-name".
  static TlsIdentity fixture(const std::string& name);
  // The test CA's certificate, for the client to trust.
  static std::string ca_file();
};

class FakeWebSocketServer;

class FakeWebSocketSession : public std::enable_shared_from_this<FakeWebSocketSession> {
 public:
  using PlainStream = boost::beast::websocket::stream<boost::beast::tcp_stream>;
  using TlsStream = boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>;
  using Stream = std::variant<PlainStream, TlsStream>;
  FakeWebSocketSession(FakeWebSocketServer& server, Stream stream, RecordedUpgrade upgrade);

  const RecordedUpgrade& upgrade() const { return upgrade_; }

  // Each returns false when the frame could not be sent (peer gone, server stopping).
  bool send_text(std::string text);
  bool send_binary(std::string bytes);
  // Starts the closing handshake with this code.
  bool close(uint16_t code = 1000, std::string reason = {});
  // Starts the closing handshake with a close frame that carries no code.
  bool close_without_code();
  // Writes bytes beneath the WebSocket layer (say, the start of a frame) and then drops the
  // connection without a closing handshake: a server that goes away in the middle of a frame.
  bool send_raw_and_drop(std::string bytes);
  // The next message from the peer; nothing after `timeout`, when the peer closed, or when stopping.
  std::optional<WebSocketMessage> receive(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Waits until the peer closed the connection; false after `timeout`.
  bool wait_for_peer_close(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  bool closed() const;
  bool stopping() const;

 private:
  friend class FakeWebSocketServer;
  void start_reading();
  template <typename WebSocket>
  void read_next(WebSocket& ws);
  bool run_on_io(std::function<void(std::function<void(bool)>)> operation);
  void mark_stopping();
  void shut_down_socket();

  FakeWebSocketServer& server_;
  Stream stream_;
  RecordedUpgrade upgrade_;
  boost::beast::flat_buffer read_buffer_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<WebSocketMessage> inbox_;
  bool closed_ = false;
  bool stopping_ = false;
};

// One step of a scripted connection.
struct WsStep {
  enum class Kind { SendText, SendBinary, ExpectText, ExpectAny, Close, Pause, WaitForPeerClose };
  Kind kind;
  std::string payload;
  uint16_t code = 1000;
  std::chrono::milliseconds duration{5000}; // timeout for expectations, length for pauses

  static WsStep send_text(std::string text) { return {Kind::SendText, std::move(text)}; }
  static WsStep send_binary(std::string bytes) { return {Kind::SendBinary, std::move(bytes)}; }
  // Expects exactly this text message next.
  static WsStep expect_text(std::string text) { return {Kind::ExpectText, std::move(text)}; }
  static WsStep expect_any() { return {Kind::ExpectAny, {}}; }
  static WsStep close(uint16_t code = 1000) { return {Kind::Close, {}, code}; }
  static WsStep pause(std::chrono::milliseconds length) { return {Kind::Pause, {}, 1000, length}; }
  static WsStep wait_for_peer_close() { return {Kind::WaitForPeerClose, {}}; }
};

class FakeWebSocketServer {
 public:
  using SessionHandler = std::function<void(FakeWebSocketSession&)>;

  FakeWebSocketServer();
  ~FakeWebSocketServer();
  FakeWebSocketServer(const FakeWebSocketServer&) = delete;
  FakeWebSocketServer& operator=(const FakeWebSocketServer&) = delete;

  // The handler for every new connection (set before start, or between connections).
  void on_connection(SessionHandler handler);
  // Serves wss:// with this identity (set before start).
  void use_tls(TlsIdentity identity);
  // Answers every upgrade request with this HTTP status instead of switching protocols (the request is
  // still recorded), then closes the connection.
  void refuse_upgrades(unsigned status);
  // Accepts TCP connections and never answers them: a server that hangs during the upgrade.
  void never_answer();
  // A handler that runs these steps in order; a failed expectation is a test failure (and is recorded).
  static SessionHandler script(std::vector<WsStep> steps);

  void start();
  void stop();

  int port() const { return port_; }
  // "ws://127.0.0.1:PORT" + target, or "wss://localhost:PORT" + target with TLS.
  std::string url(std::string_view target = "/") const;

  std::vector<RecordedUpgrade> connections() const;
  // Every message received on any connection, in arrival order.
  std::vector<WebSocketMessage> received() const;
  std::vector<std::string> failures() const;
  bool wait_for_connections(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  boost::asio::io_context& io() { return io_; }

 private:
  friend class FakeWebSocketSession;
  void accept_next();
  template <typename Transport>
  void read_upgrade(std::shared_ptr<Transport> transport);
  void on_upgraded(std::shared_ptr<FakeWebSocketSession> session);
  void record_refused(RecordedUpgrade upgrade);
  void record_message(const WebSocketMessage& message);
  void record_failure(std::string failure);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread io_thread_;
  int port_ = 0;
  bool started_ = false;
  std::optional<boost::asio::ssl::context> tls_;
  std::optional<unsigned> refuse_status_;
  bool never_answer_ = false;
  std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> silent_sockets_; // touched on the io thread only

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  SessionHandler handler_;
  bool stopping_ = false;
  std::vector<std::shared_ptr<FakeWebSocketSession>> sessions_;
  std::vector<std::thread> handler_threads_;
  std::vector<RecordedUpgrade> connections_;
  std::vector<WebSocketMessage> received_;
  std::vector<std::string> failures_;
};

} // namespace corvella::testing
