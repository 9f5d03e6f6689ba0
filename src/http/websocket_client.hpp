#pragma once

// The one WebSocket client, shared by the realtime feeds and the dictation relay: one connection,
// driven by the thread that calls it (connect, send a text or binary frame, receive the next frame
// within a wait). Over TLS the server's certificate is verified against the system's CA store (or the
// CA file given) and must name the host connected to; the host is sent as SNI. Plain ws:// is accepted
// for this machine only, where nothing travels over a network. Pings are answered and a server's close
// is acknowledged by the client itself.
//
//   auto address = WebSocketAddress::parse("wss://example.org/socket?vsn=1.0.0");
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
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace corvella {

struct WebSocketAddress {
  std::string host; // an IPv6 address without its brackets
  std::uint16_t port = 443;
  std::string path = "/";
  std::string query; // without "?"; empty when there is none
  bool tls = true;   // false: plain ws://, only ever to this machine

  // "wss://host[:port][/path][?query]", or "ws://" to localhost, 127.0.0.0/8 or [::1]; any other scheme
  // or host, a missing host or a bad port gives none.
  static std::optional<WebSocketAddress> parse(std::string_view url);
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
    Connect,       // the socket could not be opened (address, TCP, TLS, certificate, upgrade)
    InvalidHeader, // an extra handshake header held a control character; nothing was connected
    Closed,        // the server sent a close frame
    EndOfStream,   // the connection ended without a close frame
    Transport,     // any other read or write failure
    Timeout,       // a write did not complete in time
  };
  Kind kind;
  std::string message;
  // Closed: the code of the server's close frame; none when the frame carried no code.
  std::optional<std::uint16_t> close_code;
  // Connect: the HTTP status when the server answered the upgrade without switching protocols.
  std::optional<unsigned> http_status;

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
  // Extra headers of the upgrade request. A value with a control character other than tab is refused
  // before connecting, so no value can split the request.
  std::vector<std::pair<std::string, std::string>> headers;
};

class WebSocketClient {
 public:
  static Result<std::unique_ptr<WebSocketClient>, WebSocketError> connect(const WebSocketAddress& address,
                                                                          const WebSocketOptions& options);
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  // The status of the server's upgrade answer, e.g. "101 Switching Protocols".
  const std::string& upgrade_status() const;

  Result<void, WebSocketError> send_text(std::string_view text);
  Result<void, WebSocketError> send_binary(std::string_view bytes);
  // The next text or binary frame; none when `wait` passed first (a frame being read stays pending for
  // the next call).
  Result<std::optional<WebSocketFrame>, WebSocketError> receive(std::chrono::milliseconds wait);

 private:
  struct Impl;
  explicit WebSocketClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

} // namespace corvella
