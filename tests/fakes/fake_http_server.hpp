#pragma once

// FakeHttpServer: an HTTP server on 127.0.0.1 with an ephemeral port (or a fixed one), for tests. It is the base of
// every fake cloud service: register routes with handlers (exact paths or regular expressions), and it records every
// request it receives, before routing, so stalled and unknown requests are recorded too.
//
//   FakeHttpServer server;
//   server.route("GET", "/v1/things", FakeHttpServer::respond(200, R"({"ok":true})", "application/json"));
//   server.route("POST", "/v1/chat", FakeHttpServer::sse_chunks({"data: a\n\n", "data: b\n\n"}));
//   server.route("GET", "/slow", server.stall());
//   server.start();
//   auto url = server.url("/v1/things?key=1");
//   ...
//   auto requests = server.requests();   // method, path, query, headers, body of each
//
// With TlsFiles it serves https instead (a certificate a test's own authority issued, see
// support/test_ca.hpp); base_url() then starts with "https://".
//
// Routes may be added while the server runs. Unknown routes answer 404. Handlers run on the server's
// worker threads; a handler that must wait should use `wait_until_stopped` so the server can shut down.

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvella::testing {

struct RecordedRequest {
  std::string method;
  std::string path;                               // without the query
  std::string query;                              // raw query text after '?', empty when none
  std::string target;                             // path and query as sent
  std::multimap<std::string, std::string> params; // decoded query parameters
  httplib::Headers headers;                       // case-insensitive lookup via header()
  std::string body;

  std::string header(const std::string& name) const; // "" when absent
};

// PEM files of the server's certificate (with its chain) and private key.
struct TlsFiles {
  std::string certificate;
  std::string private_key;
};

class FakeHttpServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit FakeHttpServer(std::optional<TlsFiles> tls = std::nullopt);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  // Registers a handler for a method ("GET", "POST", ... or "*" for any) and a path. `path` is matched
  // exactly, unless it starts with '^', then it is a regular expression over the whole path. Later
  // registrations win over earlier ones for the same request.
  void route(std::string method, std::string path, Handler handler);

  // Binds to 127.0.0.1 on a free port and serves on a background thread.
  void start();
  // The same on exactly `port`, for a client whose port is fixed (the practice server's 8080). The
  // port is not shared with another listener, so a port already taken throws, naming the port, instead
  // of splitting its connections between two servers.
  void start_on(int port);
  // Releases stalled handlers and stops serving; the destructor calls it.
  void stop();

  int port() const { return port_; }
  std::string base_url() const;                   // "http://127.0.0.1:PORT" (https with TLS)
  std::string url(std::string_view target) const; // base_url() + target

  std::vector<RecordedRequest> requests() const;
  std::optional<RecordedRequest> last_request() const;
  void clear_requests();
  // Waits until at least `count` requests were recorded; false after `timeout`.
  bool wait_for_requests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // Blocks the calling handler until the server stops; true when stopping, for use in loops.
  void wait_until_stopped() const;
  bool stopping() const { return stopping_.load(); }

  // The pieces of a stream a test lets go one by one: the stream sends its first piece, then each next
  // one once the test released it, so the test sees each piece arrive before the next is sent.
  struct PieceGate {
    std::size_t released = 0;
  };
  void release(PieceGate& gate);

  // Ready-made handlers.
  static Handler respond(int status, std::string body = {}, std::string content_type = "text/plain",
                         httplib::Headers headers = {});
  static Handler redirect(std::string location, int status = 302);
  // Answers 200 with a chunked text/event-stream body sent as these chunks, in order, each flushed on its
  // own (so a test chooses the byte offsets at which the stream is split). With stall_after the stream
  // stays open after the last chunk until the server stops.
  // With a gate, each chunk after the first waits for its release instead of the pause.
  Handler sse_chunks(std::vector<std::string> chunks, bool stall_after = false,
                     std::chrono::milliseconds pause_between = std::chrono::milliseconds(20),
                     std::shared_ptr<PieceGate> gate = nullptr);
  // Answers 200 with a body sent as these pieces, in order, each flushed on its own after a pause (so
  // the client reads them one by one). With `announce_length` the answer carries Content-Length;
  // without it the body is sent chunked and its length is not announced.
  Handler pieces(std::vector<std::string> pieces, std::string content_type, bool announce_length,
                 std::chrono::milliseconds pause_between = std::chrono::milliseconds(20));
  // A body made on the fly as it is sent, never held whole: `head`, then `unit` repeated, then `tail`,
  // `length` bytes in all (so a test can send hundreds of megabytes of text, or a JSON array that long,
  // with little memory of its own).
  struct GeneratedBody {
    std::uint64_t length = 0;
    std::string unit = "x";
    std::string head;
    std::string tail;
    // Sends the head only and holds the body back until the server stops (a client that judges the
    // declared length must decide without any body).
    bool hold_body = false;
  };
  // Answers `status` with such a body. With `announce_length` the answer carries Content-Length (also
  // a declared length that is never sent in full when the client stops reading); without it the body
  // is sent chunked.
  Handler generated(int status, GeneratedBody body, std::string content_type, bool announce_length);
  // Answers `status` announcing the whole of `body` as its Content-Length, sends its first `sent` bytes
  // and then ends the connection (a proxy or server that breaks off mid-answer).
  Handler cut(int status, std::string body, std::string content_type, std::size_t sent);
  // Splits `body` at the given byte offsets into chunks (helper for sse_chunks and pieces).
  static std::vector<std::string> split_at(std::string_view body, std::vector<size_t> offsets);
  // Never answers: holds the request until the server stops.
  Handler stall();

 private:
  struct Route {
    std::string method;
    std::string path;
    Handler handler;
  };
  // Serves on the bound port from a background thread, once the accept loop runs.
  void serve();
  void dispatch(const httplib::Request& request, httplib::Response& response);
  // Writes the next of `pieces` (pausing before every piece but the first); false when none is left
  // or the server stops.
  bool write_next_piece(const std::vector<std::string>& pieces, size_t& next, std::chrono::milliseconds pause,
                        httplib::DataSink& sink);

  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  bool started_ = false;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Route> routes_;
  std::vector<RecordedRequest> requests_;
};

} // namespace corvella::testing
