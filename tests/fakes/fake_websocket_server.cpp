#include "fakes/fake_websocket_server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <cctype>
#include <future>
#include <stdexcept>

namespace corvella::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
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

} // namespace

FakeWebSocketSession::FakeWebSocketSession(FakeWebSocketServer& server, Stream stream, RecordedUpgrade upgrade)
    : server_(server), stream_(std::move(stream)), upgrade_(std::move(upgrade)) {}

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
  auto payload = std::make_shared<std::string>(std::move(text));
  return run_on_io([this, payload](std::function<void(bool)> done) {
    stream_.text(true);
    stream_.async_write(asio::buffer(*payload), [payload, done](beast::error_code error, size_t) { done(!error); });
  });
}

bool FakeWebSocketSession::send_binary(std::string bytes) {
  if (closed()) return false;
  auto payload = std::make_shared<std::string>(std::move(bytes));
  return run_on_io([this, payload](std::function<void(bool)> done) {
    stream_.binary(true);
    stream_.async_write(asio::buffer(*payload), [payload, done](beast::error_code error, size_t) { done(!error); });
  });
}

bool FakeWebSocketSession::close(uint16_t code, std::string reason) {
  if (closed()) return false;
  return run_on_io([this, code, reason](std::function<void(bool)> done) {
    websocket::close_reason close_reason(static_cast<websocket::close_code>(code), reason);
    stream_.async_close(close_reason, [done](beast::error_code error) { done(!error); });
  });
}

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
  stream_.async_read(read_buffer_, [self = shared_from_this()](beast::error_code error, size_t length) {
    if (error) {
      {
        std::lock_guard lock(self->mutex_);
        self->closed_ = true;
      }
      self->changed_.notify_all();
      return;
    }
    WebSocketMessage message{self->stream_.got_text(), beast::buffers_to_string(self->read_buffer_.data())};
    self->read_buffer_.consume(length);
    self->server_.record_message(message);
    {
      std::lock_guard lock(self->mutex_);
      self->inbox_.push_back(std::move(message));
    }
    self->changed_.notify_all();
    self->start_reading();
  });
}

void FakeWebSocketSession::mark_stopping() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

void FakeWebSocketSession::shut_down_socket() {
  beast::error_code ignored;
  beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(stream_).socket().close(ignored);
}

FakeWebSocketServer::FakeWebSocketServer() : acceptor_(io_) {}

FakeWebSocketServer::~FakeWebSocketServer() {
  stop();
}

void FakeWebSocketServer::on_connection(SessionHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void FakeWebSocketServer::start() {
  if (started_) return;
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  started_ = true;
  accept_next();
  io_thread_ = std::thread([this] {
    auto guard = asio::make_work_guard(io_);
    io_.run();
  });
}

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
    threads = std::move(handler_threads_);
  }
  for (auto& thread : threads)
    if (thread.joinable()) thread.join();
  run_and_wait(io_, [&] {
    beast::error_code ignored;
    acceptor_.close(ignored);
    for (auto& session : sessions) session->shut_down_socket();
  });
  io_.stop();
  if (io_thread_.joinable()) io_thread_.join();
  started_ = false;
}

std::string FakeWebSocketServer::url(std::string_view target) const {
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

bool FakeWebSocketServer::wait_for_connections(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return connections_.size() >= count; });
}

void FakeWebSocketServer::accept_next() {
  acceptor_.async_accept(io_, [this](beast::error_code error, tcp::socket socket) {
    if (error) return; // closed by stop()
    struct Pending {
      explicit Pending(tcp::socket socket) : stream(std::move(socket)) {}
      beast::tcp_stream stream;
      beast::flat_buffer buffer;
      http::request<http::string_body> request;
    };
    auto pending = std::make_shared<Pending>(std::move(socket));
    http::async_read(pending->stream, pending->buffer, pending->request,
                     [this, pending](beast::error_code read_error, size_t) {
                       if (read_error || !websocket::is_upgrade(pending->request)) return;
                       RecordedUpgrade upgrade;
                       upgrade.target = std::string(pending->request.target());
                       for (const auto& field : pending->request)
                         upgrade.headers[lower(std::string(field.name_string()))] = std::string(field.value());
                       auto session = std::make_shared<FakeWebSocketSession>(
                           *this, FakeWebSocketSession::Stream(std::move(pending->stream)), std::move(upgrade));
                       session->stream_.async_accept(pending->request, [this, session](beast::error_code accept_error) {
                         if (!accept_error) on_upgraded(session);
                       });
                     });
    accept_next();
  });
}

void FakeWebSocketServer::on_upgraded(std::shared_ptr<FakeWebSocketSession> session) {
  session->start_reading();
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  sessions_.push_back(session);
  connections_.push_back(session->upgrade());
  SessionHandler handler = handler_;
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
          if (!message->text || message->data != step.payload)
            return session.server_.record_failure(where + "expected \"" + step.payload + "\", got \"" + message->data +
                                                  "\"");
          break;
        }
        case WsStep::Kind::ExpectAny:
          if (!session.receive(step.duration)) return session.server_.record_failure(where + "expected a message");
          break;
        case WsStep::Kind::Close:
          session.close(step.code);
          break;
        case WsStep::Kind::Pause: {
          const auto until = std::chrono::steady_clock::now() + step.duration;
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
