/*
 * Runs a scriptable WebSocket peer on a loopback port, with one io thread for the sockets and one
 * thread per upgraded connection that has a handler. start() queues the first accept; from there a
 * connection goes through an optional TLS handshake and read_upgrade() to on_upgraded(), which
 * registers the session and starts its handler. The session's read loop fills an inbox that
 * receive() empties, while sends are posted to the io thread and waited for. Server and session
 * each guard their records with their own mutex.
 */
#include "fakes/fake_websocket_server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <future>
#include <stdexcept>

namespace corvella::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kOperationLimit = std::chrono::seconds(5);

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Runs `body` on the io thread and waits for it (bounded), so socket objects are touched by one thread only.
void run_and_wait(asio::io_context& io, std::function<void()> body) {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  asio::post(io, [body = std::move(body), done] {
    body();
    done->set_value();
  });
  future.wait_for(kOperationLimit);
}

std::string fixtures_dir() {
  const char* data = std::getenv("CORVELLA_TEST_DATA_DIR");
  return std::string(data != nullptr ? data : "tests") + "/fixtures/tls/";
}

} // namespace

TlsIdentity TlsIdentity::fixture(const std::string& name) {
  return {fixtures_dir() + name + ".crt", fixtures_dir() + name + ".key"};
}

std::string TlsIdentity::ca_file() {
  return fixtures_dir() + "ca.crt";
}

FakeWebSocketSession::FakeWebSocketSession(FakeWebSocketServer& server, Stream stream, RecordedUpgrade upgrade)
    : server_(server), stream_(std::move(stream)), upgrade_(std::move(upgrade)) {}

// Posts the operation to the io thread and blocks until it reports a result or the limit passes,
// which counts as failure. It must not be called on the io thread, which would then wait for work
// only it can run.
bool FakeWebSocketSession::run_on_io(std::function<void(std::function<void(bool)>)> operation) {
  auto promise = std::make_shared<std::promise<bool>>();
  auto future = promise->get_future();
  asio::post(server_.io(), [self = shared_from_this(), operation = std::move(operation), promise] {
    operation([promise](bool ok) { promise->set_value(ok); });
  });
  if (future.wait_for(kOperationLimit) != std::future_status::ready) return false;
  try {
    return future.get();
  } catch (const std::future_error&) {
    return false;
  }
}

bool FakeWebSocketSession::send_text(std::string text) {
  if (closed()) return false;
  // The completion handler holds the payload because asio::buffer() only points at it, and the
  // write may outlast a timed-out run_on_io().
  auto payload = std::make_shared<std::string>(std::move(text));
  return run_on_io([this, payload](std::function<void(bool)> done) {
    std::visit(
        [&](auto& ws) {
          // Beast keeps the text or binary mode for later messages, so it is set before each
          // write; otherwise a text sent after send_binary() would go out as binary.
          ws.text(true);
          ws.async_write(asio::buffer(*payload), [payload, done](beast::error_code error, size_t) { done(!error); });
        },
        stream_);
  });
}

bool FakeWebSocketSession::send_binary(std::string bytes) {
  if (closed()) return false;
  auto payload = std::make_shared<std::string>(std::move(bytes));
  return run_on_io([this, payload](std::function<void(bool)> done) {
    std::visit(
        [&](auto& ws) {
          ws.binary(true);
          ws.async_write(asio::buffer(*payload), [payload, done](beast::error_code error, size_t) { done(!error); });
        },
        stream_);
  });
}

bool FakeWebSocketSession::send_raw_and_drop(std::string bytes) {
  if (closed()) return false;
  auto payload = std::make_shared<std::string>(std::move(bytes));
  return run_on_io([this, payload](std::function<void(bool)> done) {
    std::visit(
        [&](auto& ws) {
          // next_layer() skips only the WebSocket framing: with TLS it is the SSL stream, so the
          // bytes are still encrypted on the wire.
          asio::async_write(ws.next_layer(), asio::buffer(*payload),
                            [this, self = shared_from_this(), payload, done](beast::error_code error, size_t) {
                              // The socket is dropped whether or not the write worked, and before
                              // the caller is told, so the connection is already down when a true
                              // result comes back.
                              shut_down_socket();
                              done(!error);
                            });
        },
        stream_);
  });
}

// async_close() completes once the peer has answered the close frame or the connection failed, so
// this can block up to kOperationLimit when the peer stays silent.
bool FakeWebSocketSession::close(uint16_t code, std::string reason) {
  if (closed()) return false;
  return run_on_io([this, code, reason](std::function<void(bool)> done) {
    websocket::close_reason close_reason(static_cast<websocket::close_code>(code), reason);
    std::visit([&](auto& ws) { ws.async_close(close_reason, [done](beast::error_code error) { done(!error); }); },
               stream_);
  });
}

bool FakeWebSocketSession::close_without_code() {
  if (closed()) return false;
  return run_on_io([this](std::function<void(bool)> done) {
    std::visit(
        [&](auto& ws) { ws.async_close(websocket::close_reason{}, [done](beast::error_code error) { done(!error); }); },
        stream_);
  });
}

// Queued messages are handed out first, even after the peer closed or stop() began; nullopt means
// the inbox was still empty when the wait ended.
std::optional<WebSocketMessage> FakeWebSocketSession::receive(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return !inbox_.empty() || closed_ || stopping_; });
  if (inbox_.empty()) return std::nullopt;
  WebSocketMessage message = std::move(inbox_.front());
  inbox_.pop_front();
  return message;
}

bool FakeWebSocketSession::wait_for_peer_close(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The wait also ends when stopping, so closed_ is checked again: a stop without a close gives
  // false.
  return changed_.wait_for(lock, timeout, [&] { return closed_ || stopping_; }) && closed_;
}

bool FakeWebSocketSession::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool FakeWebSocketSession::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void FakeWebSocketSession::start_reading() {
  std::visit([this](auto& ws) { read_next(ws); }, stream_);
}

template <typename WebSocket>
void FakeWebSocketSession::read_next(WebSocket& ws) {
  // The captured self keeps the session alive, and with it ws, which refers to the stream inside
  // the session.
  ws.async_read(read_buffer_, [self = shared_from_this(), &ws](beast::error_code error, size_t length) {
    if (error) {
      {
        std::lock_guard lock(self->mutex_);
        // Any read error counts as closed, a lost connection as much as a close frame, and ends
        // the read loop.
        self->closed_ = true;
      }
      self->changed_.notify_all();
      return;
    }
    WebSocketMessage message{ws.got_text(), beast::buffers_to_string(self->read_buffer_.data())};
    self->read_buffer_.consume(length);
    // Recorded before it enters the inbox, so a handler that has just received a message also
    // finds it in the server's received().
    self->server_.record_message(message);
    {
      std::lock_guard lock(self->mutex_);
      self->inbox_.push_back(std::move(message));
    }
    self->changed_.notify_all();
    self->read_next(ws);
  });
}

void FakeWebSocketSession::mark_stopping() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

// Must run on the io thread. It closes TCP directly, without a WebSocket or TLS goodbye; errors
// are dropped because the socket may be closed already.
void FakeWebSocketSession::shut_down_socket() {
  std::visit(
      [](auto& ws) {
        beast::error_code ignored;
        beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws).socket().close(ignored);
      },
      stream_);
}

FakeWebSocketServer::FakeWebSocketServer() : acceptor_(io_) {}

FakeWebSocketServer::~FakeWebSocketServer() {
  stop();
}

void FakeWebSocketServer::on_connection(SessionHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void FakeWebSocketServer::use_tls(TlsIdentity identity) {
  tls_.emplace(ssl::context::tls_server);
  tls_->use_certificate_chain_file(identity.certificate_file);
  tls_->use_private_key_file(identity.key_file, ssl::context::pem);
}

void FakeWebSocketServer::refuse_upgrades(unsigned status) {
  refuse_status_ = status;
}

void FakeWebSocketServer::never_answer() {
  never_answer_ = true;
}

void FakeWebSocketServer::record_refused(RecordedUpgrade upgrade) {
  std::lock_guard lock(mutex_);
  upgrade.at = std::chrono::steady_clock::now();
  connections_.push_back(std::move(upgrade));
  changed_.notify_all();
}

void FakeWebSocketServer::start() {
  if (started_) return;
  // Port 0 lets the system choose a free port; the real one is read back after bind, so url() is
  // valid as soon as start() returns.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  started_ = true;
  accept_next();
  io_thread_ = std::thread([this] {
    // The guard keeps run() from returning when no operation is pending, so work posted later,
    // such as the clean-up in stop(), still finds a running thread.
    auto guard = asio::make_work_guard(io_);
    io_.run();
  });
}

// The order matters: set the flag, wake the handlers, join them, close the sockets, then end the
// io thread. A handler must not call this, as it would have to join itself.
void FakeWebSocketServer::stop() {
  if (!started_) return;
  std::vector<std::shared_ptr<FakeWebSocketSession>> sessions;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    sessions = sessions_;
  }
  changed_.notify_all();
  for (auto& session : sessions) session->mark_stopping();
  // Handlers finish while the io thread still runs, so their last sends complete or fail quickly.
  {
    std::lock_guard lock(mutex_);
    // The threads are joined outside the lock, because a handler may need the mutex, for example
    // in record_failure(). No thread is added later, since on_upgraded() checks stopping_ under
    // the same mutex.
    threads = std::move(handler_threads_);
  }
  for (auto& thread : threads)
    if (thread.joinable()) thread.join();
  run_and_wait(io_, [&] {
    beast::error_code ignored;
    acceptor_.close(ignored);
    for (auto& session : sessions) session->shut_down_socket();
    for (auto& socket : silent_sockets_) socket->close(ignored);
  });
  io_.stop();
  if (io_thread_.joinable()) io_thread_.join();
  started_ = false;
}

std::string FakeWebSocketServer::url(std::string_view target) const {
  if (tls_) return "wss://localhost:" + std::to_string(port_) + std::string(target);
  return "ws://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

std::vector<RecordedUpgrade> FakeWebSocketServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::vector<WebSocketMessage> FakeWebSocketServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<std::string> FakeWebSocketServer::failures() const {
  std::lock_guard lock(mutex_);
  return failures_;
}

// Refused upgrades count as well as completed ones. Silent connections and failed TLS handshakes
// are not recorded and so do not count.
bool FakeWebSocketServer::wait_for_connections(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return connections_.size() >= count; });
}

void FakeWebSocketServer::accept_next() {
  acceptor_.async_accept(io_, [this](beast::error_code error, tcp::socket socket) {
    if (error) return; // closed by stop()
    if (never_answer_) {
      // The socket is kept because destroying it would close the connection. This case comes
      // before TLS, so no handshake is answered either.
      silent_sockets_.push_back(std::make_shared<tcp::socket>(std::move(socket)));
    } else if (!tls_) {
      read_upgrade(std::make_shared<beast::tcp_stream>(std::move(socket)));
    } else {
      auto transport = std::make_shared<beast::ssl_stream<beast::tcp_stream>>(std::move(socket), *tls_);
      // A client that refuses the certificate ends here: no connection is recorded.
      transport->async_handshake(ssl::stream_base::server, [this, transport](beast::error_code handshake_error) {
        if (!handshake_error) read_upgrade(transport);
      });
    }
    accept_next();
  });
}

template <typename Transport>
void FakeWebSocketServer::read_upgrade(std::shared_ptr<Transport> transport) {
  // Keeps the transport, buffer and request alive during the read, which holds references to them;
  // the completion handler's shared pointer owns them together.
  struct Pending {
    std::shared_ptr<Transport> transport;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
  };
  auto pending = std::make_shared<Pending>(Pending{std::move(transport), {}, {}});
  http::async_read(
      *pending->transport, pending->buffer, pending->request, [this, pending](beast::error_code read_error, size_t) {
        // Returning here releases the last owner of the transport, which closes the connection
        // without an HTTP answer.
        if (read_error || !websocket::is_upgrade(pending->request)) return;
        RecordedUpgrade upgrade;
        upgrade.target = std::string(pending->request.target());
        for (const auto& field : pending->request)
          upgrade.headers[lower(std::string(field.name_string()))] = std::string(field.value());
        if (refuse_status_) {
          // Recorded before the answer is written, so a client that has seen the refusal can rely
          // on it being in connections().
          record_refused(std::move(upgrade));
          auto answer = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(*refuse_status_),
                                                                            pending->request.version());
          answer->set(http::field::content_length, "0");
          answer->keep_alive(false);
          http::async_write(*pending->transport, *answer, [pending, answer](beast::error_code, size_t) {
            beast::error_code ignored;
            beast::get_lowest_layer(*pending->transport).socket().shutdown(tcp::socket::shutdown_both, ignored);
          });
          return;
        }
        using WebSocket = websocket::stream<Transport>;
        auto session = std::make_shared<FakeWebSocketSession>(
            *this, FakeWebSocketSession::Stream(std::in_place_type<WebSocket>, std::move(*pending->transport)),
            std::move(upgrade));
        std::get<WebSocket>(session->stream_)
            .async_accept(pending->request, [this, session](beast::error_code accept_error) {
              if (!accept_error) on_upgraded(session);
            });
      });
}

// Runs on the io thread. Registration and the stopping_ check share one lock, so a session is
// either in the list stop() copies or gets no handler at all.
void FakeWebSocketServer::on_upgraded(std::shared_ptr<FakeWebSocketSession> session) {
  session->start_reading();
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  sessions_.push_back(session);
  // Set before the handler thread starts, so the handler can read upgrade() without a lock.
  session->upgrade_.at = std::chrono::steady_clock::now();
  connections_.push_back(session->upgrade());
  SessionHandler handler = handler_;
  // The thread shares ownership of the session. Without a handler, messages are still read and
  // recorded.
  if (handler) handler_threads_.emplace_back([handler, session] { handler(*session); });
  changed_.notify_all();
}

void FakeWebSocketServer::record_message(const WebSocketMessage& message) {
  std::lock_guard lock(mutex_);
  received_.push_back(message);
}

void FakeWebSocketServer::record_failure(std::string failure) {
  ADD_FAILURE() << "fake WebSocket server: " << failure;
  std::lock_guard lock(mutex_);
  failures_.push_back(std::move(failure));
}

// The returned handler owns the steps and starts at the first one for each connection. A failed
// step returns at once, so later steps do not run.
FakeWebSocketServer::SessionHandler FakeWebSocketServer::script(std::vector<WsStep> steps) {
  return [steps = std::move(steps)](FakeWebSocketSession& session) {
    for (size_t index = 0; index < steps.size(); ++index) {
      const WsStep& step = steps[index];
      const std::string where = "step " + std::to_string(index + 1) + ": ";
      switch (step.kind) {
        case WsStep::Kind::SendText:
          if (!session.send_text(step.payload)) return session.server_.record_failure(where + "could not send text");
          break;
        case WsStep::Kind::SendBinary:
          if (!session.send_binary(step.payload))
            return session.server_.record_failure(where + "could not send binary");
          break;
        case WsStep::Kind::ExpectText: {
          auto message = session.receive(step.duration);
          if (!message) return session.server_.record_failure(where + "expected \"" + step.payload + "\", got nothing");
          // A binary message fails here even if its bytes are equal.
          if (!message->text || message->data != step.payload)
            return session.server_.record_failure(where + "expected \"" + step.payload + "\", got \"" + message->data +
                                                  "\"");
          break;
        }
        case WsStep::Kind::ExpectAny:
          if (!session.receive(step.duration)) return session.server_.record_failure(where + "expected a message");
          break;
        case WsStep::Kind::Close:
          // The result is ignored, so a script does not fail when the peer has gone before the
          // close.
          session.close(step.code);
          break;
        case WsStep::Kind::Pause: {
          const auto until = std::chrono::steady_clock::now() + step.duration;
          // Sleeps in slices of 5 ms so that stop() does not have to wait for the whole pause.
          while (!session.stopping() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          break;
        }
        case WsStep::Kind::WaitForPeerClose:
          if (!session.wait_for_peer_close(step.duration))
            return session.server_.record_failure(where + "the peer did not close");
          break;
      }
    }
  };
}

} // namespace corvella::testing
