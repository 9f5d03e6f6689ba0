#pragma once

// A WebSocket client over TLS for the realtime feeds: one connection, driven by the thread that calls
// it (connect, send a text frame, receive the next frame within a wait). The server's certificate is
// verified against the system's CA store (or the CA file given) and must name the host connected to;
// the host is sent as SNI. Pings are answered and a server's close is acknowledged by the client itself.
//
//   auto address = WssAddress::parse("wss://example.org/socket?vsn=1.0.0");
//   auto socket = TRY(WebSocketClient::connect(*address, {}));
//   TRY(socket->send_text(R"({"hello":1})"));
//   auto frame = TRY(socket->receive(std::chrono::milliseconds(100)));   // none: nothing came in time

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace corvella::realtime {

struct WssAddress {
  std::string host;
  std::uint16_t port = 443;
  std::string path = "/";
  std::string query; // without "?"; empty when there is none

  // "wss://host[:port][/path][?query]"; any other scheme, a missing host or a bad port gives none.
  static std::optional<WssAddress> parse(std::string_view url);
  // "wss://host[:port]/path": the address without its query, for log lines (a query may hold a key).
  std::string without_query() const;
  // Path and query, as the upgrade request names them.
  std::string target() const;
};

struct TlsTrust {
  // A PEM file of the authorities to trust instead of the system's store (the tests' own CA).
  std::optional<std::string> ca_file;
};

struct WebSocketError {
  enum class Kind {
    Connect,     // the socket could not be opened (address, TCP, TLS, certificate, upgrade)
    Closed,      // the server sent a close frame
    EndOfStream, // the connection ended without a close frame
    Transport,   // any other read or write failure
    Timeout,     // a write did not complete in time
  };
  Kind kind;
  std::string message;

  const std::string& to_string() const { return message; }
};

struct WebSocketFrame {
  enum class Kind { Text, Binary };
  Kind kind = Kind::Text;
  std::string data;
};

struct WebSocketOptions {
  TlsTrust trust;
  // Limit of the whole opening (name lookup, TCP, TLS and upgrade).
  std::chrono::milliseconds connect_timeout{30'000};
  // Limit of one outgoing frame.
  std::chrono::milliseconds write_timeout{30'000};
  // Asked every `poll` while connecting: true ends the attempt at once (a feed being stopped).
  std::function<bool()> abandon;
  std::chrono::milliseconds poll{100};
};

class WebSocketClient {
 public:
  static Result<std::unique_ptr<WebSocketClient>, WebSocketError> connect(const WssAddress& address,
                                                                          const WebSocketOptions& options);
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  // The status of the server's upgrade answer, e.g. "101 Switching Protocols".
  const std::string& upgrade_status() const;

  Result<void, WebSocketError> send_text(std::string_view text);
  // The next text or binary frame; none when `wait` passed first (a frame being read stays pending for
  // the next call).
  Result<std::optional<WebSocketFrame>, WebSocketError> receive(std::chrono::milliseconds wait);

 private:
  struct Impl;
  explicit WebSocketClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

} // namespace corvella::realtime
