#pragma once

// The client half: talks MCP to a server over a pair of streams, normally a child process it starts.
// Answers are matched to requests by id, so several requests can be in flight from different threads.
// Requests the server sends us are answered (ping) or refused (method not found).
//
// The threads take turns at reading. A request's own thread reads while it waits (one of them when
// several wait), so an answer reaches its caller with no hand-over between threads. A thread of the
// client's own reads only once no request has waited for a while (kCallerQuiet): then the server's
// end, its pings and its faults are still noticed while nobody asks anything; the first request after
// such a pause wakes it and takes the reading over.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mcp/child_process.hpp"
#include "mcp/framing.hpp"
#include "mcp/protocol.hpp"
#include "mcp/tools.hpp"
#include "util/cancellation.hpp"
#include "util/result.hpp"

namespace corvella::mcp {

struct ClientOptions {
  std::string client_name = "corvella";
  std::string client_version = "0.0.0";
  // The revision asked for in initialize.
  std::string protocol_version = std::string(kLatestProtocolVersion);
  std::size_t max_message_bytes = kMaxMessageBytes;
  // An answer longer than max_message_bytes fails its own request at once and is skipped. The stdio
  // transport lets a server write nothing but MCP messages to its output. When set, a line that is not
  // a JSON-RPC message, an answer to a request that was never sent, or an oversized message that
  // answers no waiting request, ends the session:
  // every waiting request fails at once with a protocol error naming the fault, instead of waiting
  // for an answer that will never come. An answer that arrives after its request gave up is passed over.
  bool strict_output = false;
};

struct InitializeResult {
  std::string protocol_version;
  std::string server_name;
  std::string server_version;
  std::optional<std::string> instructions;
  Json capabilities = Json::object();
};

class Client {
 public:
  // Starts the child and connects to its standard input and output. No message is sent yet.
  static Result<std::unique_ptr<Client>, McpError> spawn(const ChildSpec& spec, ClientOptions options = {});
  // Talks over two descriptors that the client takes over and closes (a server in this process, tests).
  static std::unique_ptr<Client> over_streams(int read_fd, int write_fd, ClientOptions options = {});

  // Ends the session: closes the server's input, gives a child a moment to end, then kills it.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The handshake: initialize, then notifications/initialized. Fails when the server answers a revision
  // this library does not speak.
  Result<InitializeResult, McpError> initialize(std::chrono::milliseconds timeout);
  // Every tool, following the server's pages.
  Result<std::vector<ToolEntry>, McpError> list_tools(std::chrono::milliseconds timeout);
  // A JSON-RPC error answer is McpError::Kind::Remote with its code; a tool's own failure is a result
  // with is_error set.
  Result<ToolCallResult, McpError> call_tool(std::string_view name, Json arguments, std::chrono::milliseconds timeout,
                                             const CancellationToken* cancel = nullptr);
  Result<void, McpError> ping(std::chrono::milliseconds timeout);

  // One request; on timeout or cancellation the server is told with notifications/cancelled.
  Result<Json, McpError> request(std::string_view method, std::optional<Json> params, std::chrono::milliseconds timeout,
                                 const CancellationToken* cancel = nullptr);
  Result<void, McpError> notify(std::string_view method, std::optional<Json> params);

  // False once the server's output ended (the child exited or closed it), or, with strict_output,
  // once the server broke the protocol.
  bool is_connected() const;
  // Ends a child now: closes its input, waits up to `grace` for it to end, then kills and reaps it. The
  // session ends with it. Nothing for a client over plain streams.
  std::optional<ChildExit> terminate(std::chrono::milliseconds grace);
  // The child's exit once it has ended (never for a client over plain streams).
  std::optional<ChildExit> child_exit();
  std::optional<pid_t> child_pid() const;

 private:
  struct Pending {
    std::optional<Result<Json, McpError>> answer;
  };

  using Clock = std::chrono::steady_clock;
  // How long the reading stays with the requests after the last one read: calls that follow one
  // another find it free, and the client's own thread does not wake for each of them.
  static constexpr std::chrono::milliseconds kCallerQuiet{50};

  Client(std::unique_ptr<ChildProcess> child, int read_fd, int write_fd, ClientOptions options);
  // The client's own reading thread: reads while no request does.
  void read_loop();
  // One turn at reading (reading_ taken): reads and handles what the server sends until `enough`
  // holds (checked under the lock after each message and each wake), `deadline` passes or the session
  // ends.
  void read_turn(const std::function<bool()>& enough, std::optional<Clock::time_point> deadline);
  // Handles one thing read; false once it ended the session.
  bool handle_next(LineReader::Next next);
  // The server's output ended, or it broke the protocol (`violation`): every waiting request fails.
  void end_session(std::optional<std::string> violation);
  // Makes the thread that reads look up from its read (LineReader's wake descriptor).
  void wake_reader();
  void drain_wake();
  // What is wrong with the message when strict_output refuses it; nothing otherwise.
  std::optional<std::string> handle_message(Json message);
  // Fails the waiting request that an oversized message answers (its id as JSON text); true when the
  // message answered a request of ours, waiting or given up. Takes the lock itself.
  bool fail_oversized_answer(const std::string& id_text);
  // Takes the lock itself: call it without holding mutex_.
  McpError closed_error();

  ClientOptions options_;
  std::unique_ptr<ChildProcess> child_;
  int read_fd_;
  int write_fd_;
  bool owns_fds_;
  // An eventfd: written to wake whoever reads, drained by them.
  int wake_fd_;
  MessageWriter writer_;
  // Used only by the thread whose turn at reading it is.
  LineReader reader_;

  mutable std::mutex mutex_;
  // Requests waiting for their answer, or for the reading.
  std::condition_variable answered_;
  // The client's own reading thread, waiting for its turn; told only of the end, never by a request.
  std::condition_variable background_;
  // Somebody reads now: a request's thread, or the client's own (background_reading_).
  bool reading_ = false;
  bool background_reading_ = false;
  // Requests inside request(), waiting for an answer.
  int waiting_callers_ = 0;
  Clock::time_point last_caller_read_{};
  bool stopping_ = false;
  std::map<std::int64_t, std::shared_ptr<Pending>> pending_;
  std::int64_t next_id_ = 1;
  // Requests that gave up waiting (time limit, cancellation); a late answer to one is passed over.
  std::set<std::int64_t> abandoned_;
  bool connected_ = true;
  // Why the session ended, when the server broke the protocol (strict_output).
  std::optional<std::string> violation_;

  std::thread reader_thread_;
};

} // namespace corvella::mcp
