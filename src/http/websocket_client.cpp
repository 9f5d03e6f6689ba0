/*
 * Turns asynchronous Asio and Beast operations into blocking calls with a deadline. A parsed
 * address decides between TLS and plain text; connecting then runs name lookup, TCP, TLS and
 * upgrade in that order, and the finished connection sends and receives on the calling thread.
 * Each operation has a handler that sets a flag, and run_until turns the io_context until that
 * flag holds. No thread runs between calls, so a pending read moves on, and pings are answered,
 * only while a call waits. A send that runs out of time gives up the socket, whereas a receive
 * keeps its read for the next call.
 */
#include "http/websocket_client.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <charconv>

namespace corvella {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

bool is_ip_address(const std::string& host) {
  beast::error_code error;
  asio::ip::make_address(host, error);
  return !error;
}

WebSocketError connect_error(std::string_view step, const beast::error_code& error) {
  return {WebSocketError::Kind::Connect, std::string(step) + ": " + error.message()};
}

// Runs the io until `done` holds or `deadline` passes, asking `abandon` every `poll`. True when done.
bool run_until(asio::io_context& io, const bool& done, Clock::time_point deadline,
               const std::function<bool()>& abandon = {},
               std::chrono::milliseconds poll = std::chrono::milliseconds(100)) {
  // An io_context that ran out of work stays stopped; without the restart the next run would
  // return at once and run no handler.
  io.restart();
  while (!done) {
    const auto now = Clock::now();
    if (now >= deadline) {
      // What is ready already still counts.
      io.poll();
      return done;
    }
    if (abandon && abandon()) return false;
    // With `abandon` set, one turn lasts at most `poll`, so a stop is noticed about that soon;
    // without it a turn may last until the deadline.
    const auto slice = abandon ? std::min(deadline, now + poll) : deadline;
    // Zero handlers run may just mean that the slice ended, so only a stopped io counts as out of
    // work.
    if (io.run_one_until(slice) == 0 && io.stopped()) {
      // Out of work: nothing can complete any more.
      if (!done) return false;
    }
  }
  return true;
}

} // namespace

static bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  beast::error_code error;
  const auto address = asio::ip::make_address_v4(host, error);
  return !error && (address.to_uint() >> 24) == 127;
}

std::optional<WebSocketAddress> WebSocketAddress::parse(std::string_view url) {
  WebSocketAddress address;
  std::string_view rest;
  if (url.starts_with("wss://")) {
    rest = url.substr(6);
  } else if (url.starts_with("ws://")) {
    address.tls = false;
    address.port = 80;
    rest = url.substr(5);
  } else {
    return std::nullopt;
  }
  const auto query_at = rest.find('?');
  if (query_at != std::string_view::npos) {
    address.query = std::string(rest.substr(query_at + 1));
    rest = rest.substr(0, query_at);
  }
  const auto path_at = rest.find('/');
  std::string_view authority = rest.substr(0, path_at);
  if (path_at != std::string_view::npos) address.path = std::string(rest.substr(path_at));
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with("[")) {
    // Only the loopback address is taken in brackets: it is the one plain-text host in IPv6.
    if (!authority.starts_with("[::1]")) return std::nullopt;
    host = "::1";
    const auto after = authority.substr(5);
    if (!after.empty()) {
      if (!after.starts_with(":")) return std::nullopt;
      port = after.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty()) return std::nullopt;
  }
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first character that is no digit, so "80x" is caught by the end
    // check. 65536 still fits an unsigned and needs the range check before the cast, which would
    // otherwise turn it into 0.
    if (error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) return std::nullopt;
    address.port = static_cast<std::uint16_t>(value);
  }
  if (host.empty() || host.find_first_of("@[] ") != std::string_view::npos) return std::nullopt;
  address.host = std::string(host);
  if (!address.tls && !is_loopback_host(address.host)) return std::nullopt;
  return address;
}

std::string WebSocketAddress::without_query() const {
  std::string out = tls ? "wss://" : "ws://";
  out += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port != (tls ? 443 : 80)) out += ":" + std::to_string(port);
  return out + path;
}

std::string WebSocketAddress::target() const {
  return query.empty() ? path : path + "?" + query;
}

// Everything one connection needs, kept on the heap so that the handler of a pending read can
// refer to it after receive has returned. Exactly one of `secure` and `plain` is set, chosen by
// whether a TLS context was given.
struct WebSocketClient::Impl {
  using Secure = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
  using Plain = websocket::stream<beast::tcp_stream>;

  explicit Impl(std::optional<ssl::context> context) : tls(std::move(context)) {
    if (tls)
      secure = std::make_unique<Secure>(io, *tls);
    else
      plain = std::make_unique<Plain>(io);
  }

  // Runs `f` on the one stream this connection has.
  template <typename F>
  decltype(auto) with(F&& f) {
    // `f` is compiled for both stream types, so it must return the same type for each;
    // decltype(auto) lets it hand back a reference, as lowest() needs.
    if (secure) return f(*secure);
    return f(*plain);
  }

  // Declared before the streams built on it, so it is destroyed after them.
  asio::io_context io;
  std::optional<ssl::context> tls;
  std::unique_ptr<Secure> secure;
  std::unique_ptr<Plain> plain;
  std::string upgrade_status;
  std::chrono::milliseconds write_timeout{30'000};

  // The read in flight; it outlives a receive whose wait ended first.
  beast::flat_buffer buffer;
  // True from the start of a read until receive has taken its result, which keeps a second read
  // from starting on the stream meanwhile.
  bool reading = false;
  // Set by the read's handler, which may also run while a send turns the io; the next receive then
  // finds its result ready.
  bool read_done = false;
  beast::error_code read_error;

  beast::tcp_stream& lowest() {
    return with([](auto& ws) -> beast::tcp_stream& { return beast::get_lowest_layer(ws); });
  }

  // Closes the TCP socket without a WebSocket or TLS goodbye. Errors are ignored because the
  // socket may not be connected at all.
  void drop_socket() {
    beast::error_code ignored;
    lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
    lowest().socket().close(ignored);
  }

  // Ends an operation that did not complete: the socket is dropped and the aborted handler is run, so
  // nothing it refers to is left behind.
  void abort(const bool& done) {
    drop_socket();
    // No `abandon` is passed: one that already answers true would end this wait before the handler
    // could run.
    run_until(io, done, Clock::now() + std::chrono::seconds(5));
  }

  // The handler writes to locals of this call and the buffer only points at `data`, so a write
  // that times out must be aborted before returning. That costs the whole connection, not just the
  // frame.
  Result<void, WebSocketError> send(std::string_view data, bool text) {
    bool done = false;
    beast::error_code error;
    with([&](auto& ws) {
      // The stream takes the message type from this setting when the write starts, so it has to
      // come first.
      ws.text(text);
      ws.async_write(asio::buffer(data.data(), data.size()), [&](beast::error_code e, std::size_t) {
        error = e;
        done = true;
      });
    });
    if (!run_until(io, done, Clock::now() + write_timeout)) {
      abort(done);
      return fail(WebSocketError{WebSocketError::Kind::Timeout, "the frame could not be sent in time"});
    }
    if (error) return fail(WebSocketError{WebSocketError::Kind::Transport, error.message()});
    return {};
  }
};

WebSocketClient::WebSocketClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Drops the connection without sending a close frame.
WebSocketClient::~WebSocketClient() {
  if (impl_) impl_->drop_socket();
}

const std::string& WebSocketClient::upgrade_status() const {
  return impl_->upgrade_status;
}

Result<std::unique_ptr<WebSocketClient>, WebSocketError> WebSocketClient::connect(const WebSocketAddress& address,
                                                                                  const WebSocketOptions& options) {
  for (const auto& [name, value] : options.headers) {
    for (const char c : name + value) {
      // Where char is signed, bytes from 128 up are negative and would count as below 32; the cast
      // lets UTF-8 text through.
      const auto byte = static_cast<unsigned char>(c);
      if ((byte < 32 && byte != '\t') || byte == 127)
        return fail(WebSocketError{WebSocketError::Kind::InvalidHeader, "header " + name + ": control character"});
    }
  }
  beast::error_code error;
  std::optional<ssl::context> context;
  if (address.tls) {
    context.emplace(ssl::context::tls_client);
    context->set_verify_mode(ssl::verify_peer, error);
    if (!error) {
      if (options.trust.ca_file)
        context->load_verify_file(*options.trust.ca_file, error);
      else
        context->set_default_verify_paths(error);
    }
    if (error) return fail(connect_error("trust store", error));
  }

  auto impl = std::make_unique<Impl>(std::move(context));
  impl->write_timeout = options.write_timeout;
  // One deadline for all steps: with a 30 s limit, a lookup that took 12 s leaves 18 s for the
  // rest.
  const auto deadline = Clock::now() + options.connect_timeout;
  bool done = false;
  // Waits for the operation just started and turns its outcome into an error or none. Success
  // resets `done`; otherwise the next step would return before its own handler had run.
  const auto step = [&](std::string_view name) -> std::optional<WebSocketError> {
    if (!run_until(impl->io, done, deadline, options.abandon, options.poll)) {
      impl->abort(done);
      // Asked again only to word the message, since run_until returns false for a stop and a
      // timeout alike.
      const bool abandoned = options.abandon && options.abandon();
      return WebSocketError{WebSocketError::Kind::Connect,
                            std::string(name) + (abandoned ? ": abandoned" : ": timed out")};
    }
    if (error) return connect_error(name, error);
    done = false;
    return std::nullopt;
  };

  tcp::resolver resolver(impl->io);
  tcp::resolver::results_type endpoints;
  resolver.async_resolve(address.host, std::to_string(address.port),
                         [&](beast::error_code e, tcp::resolver::results_type results) {
                           error = e;
                           endpoints = std::move(results);
                           done = true;
                         });
  if (auto failure = step("name lookup")) return fail(std::move(*failure));

  auto& lowest = impl->lowest();
  // Tries the addresses found by the lookup in turn until one accepts.
  lowest.async_connect(endpoints, [&](beast::error_code e, const tcp::endpoint&) {
    error = e;
    done = true;
  });
  if (auto failure = step("connect")) return fail(std::move(*failure));

  if (impl->secure) {
    // The certificate must name the host we asked for; SNI names it to the server (never an address).
    SSL* handle = impl->secure->next_layer().native_handle();
    // These checks take effect during the handshake, so they must be set before it starts.
    X509_VERIFY_PARAM* check = SSL_get0_param(handle);
    // Refuses a wildcard that covers part of a label, such as "w*.example.org"; "*.example.org"
    // still matches.
    X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const bool host_is_address = is_ip_address(address.host);
    // An address is compared with the certificate's IP entries and a name with its host names. The
    // length 0 tells OpenSSL to measure the string itself.
    const int named = host_is_address ? X509_VERIFY_PARAM_set1_ip_asc(check, address.host.c_str())
                                      : X509_VERIFY_PARAM_set1_host(check, address.host.c_str(), 0);
    if (named != 1 || (!host_is_address && SSL_set_tlsext_host_name(handle, address.host.c_str()) != 1))
      return fail(WebSocketError{WebSocketError::Kind::Connect, "host name check: cannot be set up"});

    impl->secure->next_layer().async_handshake(ssl::stream_base::client, [&](beast::error_code e) {
      error = e;
      done = true;
    });
    if (auto failure = step("TLS handshake")) return fail(std::move(*failure));
  }

  websocket::response_type answer;
  const bool bracketed = address.host.find(':') != std::string::npos;
  // The Host header needs the brackets for the same reason as a URL, as in "[::1]:8080".
  const std::string host_name = bracketed ? "[" + address.host + "]" : address.host;
  const std::string host_header =
      address.port == (address.tls ? 443 : 80) ? host_name : host_name + ":" + std::to_string(address.port);
  impl->with([&](auto& ws) {
    // The stream keeps this decorator, so it holds its own copy of the headers. `set` replaces a
    // field of the same name, so the last of two equal names wins.
    ws.set_option(websocket::stream_base::decorator([headers = options.headers](websocket::request_type& request) {
      for (const auto& [name, value] : headers) request.set(name, value);
    }));
    ws.async_handshake(answer, host_header, address.target(), [&](beast::error_code e) {
      error = e;
      done = true;
    });
  });
  // step leaves `error` as the handler set it, so the cause can still be examined here.
  if (auto failure = step("WebSocket upgrade")) {
    // An answer other than the protocol switch is the server's refusal, told by its status.
    if (error == websocket::error::upgrade_declined) failure->http_status = answer.result_int();
    return fail(std::move(*failure));
  }

  // From here on the caller's own timers bound every wait; the stream answers pings by itself.
  lowest.expires_never();
  impl->upgrade_status = std::to_string(answer.result_int()) + " " + std::string(answer.reason());
  // The constructor is private, which rules out make_unique.
  return std::unique_ptr<WebSocketClient>(new WebSocketClient(std::move(impl)));
}

Result<void, WebSocketError> WebSocketClient::send_text(std::string_view text) {
  return impl_->send(text, true);
}

Result<void, WebSocketError> WebSocketClient::send_binary(std::string_view bytes) {
  return impl_->send(bytes, false);
}

// Starts a read unless an earlier call left one pending, then waits for it. A read delivers a
// whole message, even if the server split it into several frames.
Result<std::optional<WebSocketFrame>, WebSocketError> WebSocketClient::receive(std::chrono::milliseconds wait) {
  Impl& s = *impl_;
  if (!s.reading) {
    s.reading = true;
    s.read_done = false;
    s.with([&s](auto& ws) {
      ws.async_read(s.buffer, [&s](beast::error_code e, std::size_t) {
        s.read_error = e;
        s.read_done = true;
      });
    });
  }
  // `reading` stays true here, so the next call joins the same read. A wait of zero still picks up
  // what is ready.
  if (!run_until(s.io, s.read_done, Clock::now() + wait)) return std::optional<WebSocketFrame>{};
  s.reading = false;
  if (s.read_error) {
    const auto error = s.read_error;
    if (error == websocket::error::closed) {
      WebSocketError closed{WebSocketError::Kind::Closed, "closed by the server"};
      const auto code = s.with([](auto& ws) { return static_cast<std::uint16_t>(ws.reason().code); });
      if (code != static_cast<std::uint16_t>(websocket::close_code::none)) closed.close_code = code;
      return fail(std::move(closed));
    }
    // Over TLS, a connection cut without the closing alert shows up as a truncated stream rather
    // than eof.
    if (error == asio::error::eof || error == ssl::error::stream_truncated)
      return fail(WebSocketError{WebSocketError::Kind::EndOfStream, error.message()});
    return fail(WebSocketError{WebSocketError::Kind::Transport, error.message()});
  }
  const bool text = s.with([](auto& ws) { return ws.got_text(); });
  WebSocketFrame frame{text ? WebSocketFrame::Kind::Text : WebSocketFrame::Kind::Binary,
                       beast::buffers_to_string(s.buffer.data())};
  // Reads append to the buffer; without this, "ab" followed by "cd" would come out as "abcd".
  s.buffer.consume(s.buffer.size());
  return std::optional<WebSocketFrame>{std::move(frame)};
}

} // namespace corvella
