/*
 * Runs an httplib server on a background thread and hands requests to dispatch, which records
 * them, picks a route and runs its handler. Routes, recorded requests and gate counts share one
 * mutex, and one condition variable announces new requests, gate releases and the stop. The
 * streaming handlers only install a provider, which httplib then calls repeatedly for more bytes.
 * Providers and stalled handlers watch the stopping flag, because stop joins the server thread and
 * a handler still waiting would keep it from ending. Handlers that capture the server must not
 * outlive it.
 */
#include "fakes/fake_http_server.hpp"

#include <algorithm>
#include <regex>
#include <stdexcept>
#include <string>

#include <sys/socket.h>

namespace corvella::testing {

std::string RecordedRequest::header(const std::string& name) const {
  // An absent header and an empty one look the same to the caller. When a name was sent several
  // times, just one of its values is returned.
  auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

FakeHttpServer::FakeHttpServer(std::optional<TlsFiles> tls) : tls_(tls.has_value()) {
  if (tls) {
    server_ = std::make_unique<httplib::SSLServer>(tls->certificate.c_str(), tls->private_key.c_str());
    if (!server_->is_valid()) throw std::runtime_error("fake HTTPS server could not load its certificate");
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // Every method goes to one dispatcher, so requests are recorded (with their bodies) whatever the route.
  auto handler = [this](const httplib::Request& request, httplib::Response& response) { dispatch(request, response); };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  server_->Options(".*", handler);
  // Closes an idle connection after one second, so it does not occupy a worker thread for longer.
  server_->set_keep_alive_timeout(1);
}

FakeHttpServer::~FakeHttpServer() {
  stop();
}

void FakeHttpServer::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_.push_back({std::move(method), std::move(path), std::move(handler)});
}

void FakeHttpServer::start() {
  if (started_) return;
  port_ = server_->bind_to_any_port("127.0.0.1");
  // The port is known from here on; before a start, base_url would still show port 0.
  if (port_ <= 0) throw std::runtime_error("fake HTTP server could not bind to 127.0.0.1");
  serve();
}

void FakeHttpServer::start_on(int port) {
  if (started_) return;
  // Address reuse only (a closed connection's TIME_WAIT must not block the next test), without the
  // port sharing httplib sets by default: with it a second server would bind the taken port too.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // The socket options have to be set before this call, because httplib applies them to the socket
  // it creates while binding.
  if (!server_->bind_to_port("127.0.0.1", port)) {
    throw std::runtime_error("fake HTTP server: 127.0.0.1:" + std::to_string(port) +
                             " is taken (another program or test listens there)");
  }
  port_ = port;
  serve();
}

void FakeHttpServer::serve() {
  started_ = true;
  // listen_after_bind blocks until the server stops, so it needs a thread of its own.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only acts on a running server, so wait until the accept loop runs.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server_->is_running()) {
    // Without this deadline, a listener that fails at once would leave the test looping here
    // forever.
    if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("fake HTTP server did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void FakeHttpServer::stop() {
  if (!started_) return;
  {
    // The flag is atomic, yet it is set under the mutex: otherwise a waiter that has just found it
    // false, but is not asleep yet, could miss the notification and wait forever.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Comes after the flag and the notification, so that waiting handlers are already on their way
  // out when the join below waits for the server to finish.
  server_->stop();
  if (thread_.joinable()) thread_.join();
  started_ = false;
}

std::string FakeHttpServer::base_url() const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::string FakeHttpServer::url(std::string_view target) const {
  return base_url() + std::string(target);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so the caller can walk it while worker threads record more
  // requests.
  return requests_;
}

std::optional<RecordedRequest> FakeHttpServer::last_request() const {
  std::lock_guard lock(mutex_);
  if (requests_.empty()) return std::nullopt;
  return requests_.back();
}

void FakeHttpServer::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

bool FakeHttpServer::wait_for_requests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The lock is given up while waiting, so dispatch can record. Requests that came before the call
  // count too, and clear_requests starts the count again from zero.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void FakeHttpServer::wait_until_stopped() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stopping_.load(); });
}

void FakeHttpServer::dispatch(const httplib::Request& request, httplib::Response& response) {
  RecordedRequest recorded;
  recorded.method = request.method;
  recorded.path = request.path;
  recorded.target = request.target;
  // For the target "/a?b=1&c=2" the query is "b=1&c=2". Without a question mark it stays empty.
  if (auto question = request.target.find('?'); question != std::string::npos)
    recorded.query = request.target.substr(question + 1);
  recorded.params = request.params;
  recorded.headers = request.headers;
  recorded.body = request.body;

  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(recorded));
    // Walks from the newest route to the oldest and stops at the first match, which lets a test
    // override an earlier route by adding another.
    for (auto route = routes_.rbegin(); route != routes_.rend(); ++route) {
      if (route->method != "*" && route->method != request.method) continue;
      // regex_match has to cover the whole path, so "^/v1" does not match "/v1/things" but
      // "^/v1/.*" does. The pattern is compiled here, not in route, so a malformed one throws only
      // when a request is compared with it.
      const bool matches = route->path.starts_with('^') ? std::regex_match(request.path, std::regex(route->path))
                                                        : route->path == request.path;
      if (matches) {
        handler = route->handler;
        break;
      }
    }
  }
  // Sent before the handler runs, so wait_for_requests also wakes for a request whose handler then
  // stalls.
  changed_.notify_all();

  if (!handler) {
    response.status = 404;
    response.set_content("no route for " + request.method + " " + request.path, "text/plain");
    return;
  }
  // Runs on a copy of the handler with the mutex released. Handlers may wait on that same mutex,
  // and other requests must be recorded meanwhile.
  handler(request, response);
}

FakeHttpServer::Handler FakeHttpServer::respond(int status, std::string body, std::string content_type,
                                                httplib::Headers headers) {
  // Captures everything by value and no server, so the handler can serve any number of requests.
  return [=](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    for (const auto& [name, value] : headers) response.set_header(name.c_str(), value);
    response.set_content(body, content_type.c_str());
  };
}

FakeHttpServer::Handler FakeHttpServer::redirect(std::string location, int status) {
  return [=](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_header("Location", location);
    response.set_content("moved", "text/plain");
  };
}

void FakeHttpServer::release(PieceGate& gate) {
  {
    std::lock_guard lock(mutex_);
    // Releases are counted, so one made before the stream reaches its wait is not lost.
    ++gate.released;
  }
  changed_.notify_all();
}

FakeHttpServer::Handler FakeHttpServer::sse_chunks(std::vector<std::string> chunks, bool stall_after,
                                                   std::chrono::milliseconds pause_between,
                                                   std::shared_ptr<PieceGate> gate) {
  return [this, chunks = std::move(chunks), stall_after, pause_between, gate](const httplib::Request&,
                                                                              httplib::Response& response) {
    response.status = 200;
    response.set_header("Cache-Control", "no-cache");
    // Made anew for each response, so every request gets the stream from its first chunk. The
    // shared pointer keeps the position alive between provider calls, after this handler has
    // returned.
    auto next = std::make_shared<size_t>(0);
    response.set_chunked_content_provider(
        "text/event-stream", [this, chunks, stall_after, pause_between, gate, next](size_t, httplib::DataSink& sink) {
          if (stopping_) return false;
          // With three chunks, the first goes out at once, the second needs released >= 1 and the
          // third released >= 2. The lock must end with this block, since write_next_piece may
          // take the same mutex.
          if (gate && *next > 0 && *next < chunks.size()) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_.load() || gate->released >= *next; });
            if (stopping_) return false;
          }
          if (*next < chunks.size())
            return write_next_piece(chunks, *next, gate ? std::chrono::milliseconds(0) : pause_between, sink);
          if (stall_after) {
            wait_until_stopped();
            return false;
          }
          sink.done();
          return true;
        });
  };
}

FakeHttpServer::Handler FakeHttpServer::pieces(std::vector<std::string> pieces, std::string content_type,
                                               bool announce_length, std::chrono::milliseconds pause_between) {
  return [this, pieces = std::move(pieces), content_type = std::move(content_type), announce_length, pause_between](
             const httplib::Request&, httplib::Response& response) {
    response.status = 200;
    auto next = std::make_shared<size_t>(0);
    if (announce_length) {
      size_t length = 0;
      // The announced length has to equal the bytes the pieces add up to, because httplib keeps
      // asking the provider until that many are sent.
      for (const auto& piece : pieces) length += piece.size();
      response.set_content_provider(length, content_type.c_str(),
                                    [this, pieces, pause_between, next](size_t, size_t, httplib::DataSink& sink) {
                                      return write_next_piece(pieces, *next, pause_between, sink);
                                    });
      return;
    }
    response.set_chunked_content_provider(content_type.c_str(),
                                          [this, pieces, pause_between, next](size_t, httplib::DataSink& sink) {
                                            if (*next < pieces.size())
                                              return write_next_piece(pieces, *next, pause_between, sink);
                                            sink.done();
                                            return true;
                                          });
  };
}

FakeHttpServer::Handler FakeHttpServer::cut(int status, std::string body, std::string content_type, std::size_t sent) {
  return [this, status, body = std::move(body), content_type = std::move(content_type), sent](
             const httplib::Request&, httplib::Response& response) {
    response.status = status;
    // With a body of 10 bytes and sent = 4, the first call writes bytes 0 to 3. The next call
    // comes with offset 4 and fails, 6 bytes short of the announced length.
    response.set_content_provider(body.size(), content_type.c_str(),
                                  [this, body, sent](size_t offset, size_t, httplib::DataSink& sink) {
                                    // Past the bytes it sends, the provider fails: the server closes the
                                    // connection with the announced length unmet.
                                    if (stopping_ || offset >= sent) return false;
                                    return sink.write(body.data() + offset, sent - offset);
                                  });
  };
}

namespace {

// The next piece of a generated body from `offset` on, at most 64 KiB.
std::string generated_piece(const FakeHttpServer::GeneratedBody& body, std::uint64_t offset) {
  constexpr std::uint64_t kPiece = 64 * 1024;
  const std::uint64_t end = std::min(body.length, offset + kPiece);
  // The inner min keeps the subtraction from wrapping below zero when the tail is longer than the
  // body; the tail then starts at 0 and is cut off at the end.
  const std::uint64_t tail_start = body.length - std::min<std::uint64_t>(body.length, body.tail.size());
  std::string piece;
  piece.reserve(static_cast<size_t>(end - offset));
  for (std::uint64_t at = offset; at < end;) {
    std::uint64_t take = 0;
    // The tail has priority over the head, which is cut where the tail starts. With length 10,
    // head "ab", unit "xyz" and tail "]", the tail starts at 9 and the body is "abxyzxyzx]".
    if (at < body.head.size() && at < tail_start) {
      take = std::min<std::uint64_t>(std::min(end, tail_start), body.head.size()) - at;
      piece.append(body.head, static_cast<size_t>(at), static_cast<size_t>(take));
    } else if (at >= tail_start) {
      take = end - at;
      piece.append(body.tail, static_cast<size_t>(at - tail_start), static_cast<size_t>(take));
    } else {
      // Derives the place within the unit from the absolute offset, so the repetition runs on
      // unbroken across the 64 KiB pieces. The unit must not be empty, or this would divide by
      // zero.
      const auto index = static_cast<size_t>((at - body.head.size()) % body.unit.size());
      take = std::min<std::uint64_t>(std::min(end, tail_start) - at, body.unit.size() - index);
      piece.append(body.unit, index, static_cast<size_t>(take));
    }
    at += take;
  }
  return piece;
}

} // namespace

FakeHttpServer::Handler FakeHttpServer::generated(int status, GeneratedBody body, std::string content_type,
                                                  bool announce_length) {
  // Keeps the rule generated_piece depends on: there is a unit to repeat.
  if (body.unit.empty()) body.unit = "x";
  return [this, status, body = std::move(body), content_type = std::move(content_type), announce_length](
             const httplib::Request&, httplib::Response& response) {
    response.status = status;
    if (announce_length) {
      response.set_content_provider(static_cast<size_t>(body.length), content_type.c_str(),
                                    [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                                      // The wait ends only when the server stops, so the check
                                      // below then fails the provider before any body byte is
                                      // written.
                                      if (body.hold_body) wait_until_stopped();
                                      if (stopping_) return false;
                                      const std::string piece = generated_piece(body, offset);
                                      return sink.write(piece.data(), piece.size());
                                    });
      return;
    }
    response.set_chunked_content_provider(content_type.c_str(), [this, body](size_t offset, httplib::DataSink& sink) {
      if (body.hold_body) wait_until_stopped();
      if (stopping_) return false;
      // A chunked body has no announced length, so the provider itself must signal the end. An
      // empty body ends on the first call.
      if (offset >= body.length) {
        sink.done();
        return true;
      }
      const std::string piece = generated_piece(body, offset);
      return sink.write(piece.data(), piece.size());
    });
  };
}

bool FakeHttpServer::write_next_piece(const std::vector<std::string>& pieces, size_t& next,
                                      std::chrono::milliseconds pause, httplib::DataSink& sink) {
  if (stopping_ || next >= pieces.size()) return false;
  if (next > 0) {
    // A pause so each piece reaches the client in its own read.
    std::unique_lock lock(mutex_);
    // Waits on the condition instead of sleeping, so stop cuts the pause short. Other
    // notifications only recheck the flag. The caller must not hold the mutex.
    changed_.wait_for(lock, pause, [&] { return stopping_.load(); });
  }
  // The position moves on before the write, so the next call goes to the following piece whatever
  // the write returned.
  const auto& piece = pieces[next++];
  return sink.write(piece.data(), piece.size());
}

std::vector<std::string> FakeHttpServer::split_at(std::string_view body, std::vector<size_t> offsets) {
  std::vector<std::string> chunks;
  size_t from = 0;
  for (size_t offset : offsets) {
    // Skips offsets that would make an empty chunk or go backwards. "abcdef" with offsets 2, 2, 4,
    // 9 gives "ab", "cd", "ef"; an empty body gives one empty chunk.
    if (offset <= from || offset >= body.size()) continue;
    chunks.emplace_back(body.substr(from, offset - from));
    from = offset;
  }
  chunks.emplace_back(body.substr(from));
  return chunks;
}

FakeHttpServer::Handler FakeHttpServer::stall() {
  return [this](const httplib::Request&, httplib::Response& response) {
    // The status is set only after the wait, so the client gets no answer while the server runs.
    wait_until_stopped();
    response.status = 503;
  };
}

} // namespace corvella::testing

// The backend's data interface pages with item ranges ("Range: 0-49", no "bytes=" unit), which httplib
// refuses with 416 before any handler runs. The fakes never serve byte ranges, so the test programs
// replace httplib's range parser (an exported function of the shared library, resolved to this
// definition) with one that accepts any Range header and leaves it to the handlers.
namespace httplib::detail {
bool parse_range_header(const std::string&, Ranges& ranges) {
  // An empty list leaves httplib no byte ranges to cut the response by, while the Range header
  // itself stays readable in the request.
  ranges.clear();
  return true;
}
} // namespace httplib::detail
